// Which pushes of the chat are prompts for the bot: a direct message to it
// from anyone but itself, and a channel chat line of someone else (not the
// server) that names it as a word (any letter case). A direct message from
// "server" (the crews' tick engine) or "taskharness" is work for the seat:
// its answer is said in the bot's channel, where a ">" line runs as the
// seat's own command. Records of other
// kinds (join, leave, sys, boot, interp) and other pushes (joined, roster,
// scan ...) are not. Pure text work.
#pragma once

#include <string>

struct Prompt {
  std::string text;
  std::string replyTo;  // the sender of a direct message; empty: say it in the channel
};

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
