// Which pushes of the chat are prompts for the bot: a direct message to it
// from anyone but itself, and a channel chat line of someone else (not the
// server) that names it as a word (any letter case). A direct message from
// "server" (the crews' tick engine) or "taskharness" is work for the seat:
// its answer is said in the bot's channel, where a ">" line runs as the
// seat's own command. Records of other
// kinds (join, leave, sys, boot, interp) and other pushes (joined, roster,
// scan ...) are not.
//
// A record with the outside mark (chat/outside_mark.h) is an outside
// peer's: its prompt opens with the fixed outside text naming the peer (the
// record's "peer" when a seat said it on a peer's behalf, else the
// sender), and its answer is said wrapped in the "outside" verb with that
// peer's name, so the chat never runs it as a command.
//
// Seats whose answers name each other would prompt each other without end:
// every answer is said one hop further from a person than the line it
// answers (chat/seat_hop.h), and a line more than the bound of hops away
// prompts nobody. The first such line after the bot last took a prompt
// gets one notice in the channel, which names no one but the bot. Pure
// text work; a filter belongs to the one thread that reads the link.
#pragma once

#include <string>

struct Prompt {
  std::string text;
  std::string replyTo;  // the sender of a direct message; empty: say it in the channel
  bool outside = false;  // an outside peer's: the answer carries no authority
  std::string peer{};    // the outside peer it speaks for (outside only)
  int hop = 0;           // of the line that asked; the answer is one further
};

// What the bridge sends to say the answer to the prompt.
std::string AnswerMessage(const Prompt& prompt, const std::string& answer);

class PromptFilter {
 public:
  // seatHops: how many seat lines in a row may prompt a seat.
  PromptFilter(std::string bot, int seatHops) : bot_(std::move(bot)), seatHops_(seatHops) {}
  // True, filling prompt, when the pushed message is a prompt. A message
  // that would be one but for its hop count is not; notice then receives
  // the message the bridge sends to say so, once until the next prompt
  // (else it is emptied).
  bool Take(const std::string& message, Prompt& prompt, std::string& notice);

 private:
  std::string bot_;
  int seatHops_;
  bool noticed_ = false;  // the stop was said since the last prompt taken
};

// Whether the name stands in the text as a word: not glued to a letter,
// digit, "_" or "-"; letters compared without case.
bool NamesBot(const std::string& text, const std::string& bot);
