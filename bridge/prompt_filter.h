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
// peer's: its prompt opens with the fixed outside text naming the sender,
// and its answer is said wrapped in the "outside" verb, so the chat never
// runs it as a command. Pure text work.
#pragma once

#include <string>

struct Prompt {
  std::string text;
  std::string replyTo;  // the sender of a direct message; empty: say it in the channel
  bool outside = false;  // an outside peer's: the answer carries no authority
};

// What the bridge sends to say the answer to the prompt.
std::string AnswerMessage(const Prompt& prompt, const std::string& answer);

class PromptFilter {
 public:
  explicit PromptFilter(std::string bot) : bot_(std::move(bot)) {}
  // True, filling prompt, when the pushed message is a prompt.
  bool Take(const std::string& message, Prompt& prompt) const;

 private:
  std::string bot_;
};

// Whether the name stands in the text as a word: not glued to a letter,
// digit, "_" or "-"; letters compared without case.
bool NamesBot(const std::string& text, const std::string& bot);
