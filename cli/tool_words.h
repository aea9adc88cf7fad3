// The tool words that prepare Claude Code for this machine: claude-setup,
// env-check, env-setup and skillify, and claude.emit-context (the first
// rung of the session-start hook). Each runs in the process that reads it
// and is never forwarded to a resident: the Claude folder and the
// environment they act on are the caller's. A word counts only as the sole
// word left after the options ("--conf DIR", which the repair child of a
// resident with its own data root passes, "--port P" ...).
#pragma once

#include <string>
#include <vector>

struct ToolWordCall {
  std::string word;  // "" when the arguments are no tool word
  std::string home;  // the "--conf"/"--home" folder, as given
};

ToolWordCall FindToolWord(const std::vector<std::string>& rawArgs);

// Whether the lean front door runs the word itself: the hook's words read
// files only, so a session start never waits for the whole program.
bool ToolWordRunsInDoor(const std::string& word);

// Runs the word (the data root override already set); its exit code.
// RunToolWord (tool_words_engine.cpp) runs every word; RunDoorToolWord only
// those the door runs, 2 for any other.
int RunToolWord(const std::string& word);
int RunDoorToolWord(const std::string& word);
