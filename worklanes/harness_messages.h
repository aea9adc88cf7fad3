// What the harness tells its bots, and how: every instruction is a direct
// message from "taskharness" saying the bot's role, the material it needs
// and the exact chat line it is to answer with.
//
// All of these run with ChatMutex held by the caller. Socket writes are
// queued on the clients (the chat's sender thread writes them); the inbox
// line of a bot that is not connected is written after the caller's
// HarnessHold lets the lock go (harness_hold.h), or at once when the caller
// holds ChatMutex without one.
#pragma once

#include <string>

#include "worklanes/harness_task.h"

// The name the harness speaks as, and runs its memory records as.
inline constexpr const char* kHarnessName = "taskharness";

// Sends the instructions of the task's phase: nothing while paused, in
// "draft" or "finished"; the planners their planning or combining turn;
// the meistro its arbitration or go; the coder or reviewer of the current
// step its turn.
void IssuePhaseInstructions(const HarnessTask& task);

// The rules paragraph of a programming turn: code moves only through the
// versioned store; the task's definition lies in its memory context.
std::string HarnessRulesText(const HarnessTask& task);

// One direct message from "taskharness": the record {"ts","kind":"dm",
// "from","to","text"} (no number; not in the direct-message log) pushed to
// every chat connection of that name in any channel, queued for its long
// poll when its queue holds fewer than 512, else not queued; appended to
// its inbox when no connection bears the name; noted in the action log.
// Also the orchestration engines' sender.
void SendHarnessDm(const std::string& to, const std::string& text);
