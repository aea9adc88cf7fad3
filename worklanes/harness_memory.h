// The harness's memory records: when a plan is approved, the goal and every
// step go to the memory context named after the task; when a review
// passes, the review does. They are command lines of memory.add, run
// through the interpreter as "taskharness" once ChatMutex is let go.
//
// The lines run on one thread of their own, in the order they were queued,
// never on the thread of the chat line that caused them: a "task:" line
// said while a command runs (a shell line whose curl says it, a bot's turn
// inside the engine terminal) would otherwise wait for the interpreter that
// waits for it. So the lines run as soon as the interpreter is free, and
// each reply becomes the task's "store: " event (not posted to the chat).
//
// Texts spliced into the lines are safe for their slots: the task name and
// slug hold only a-z 0-9 "-" "_", keywords only runs of A-Z a-z 0-9 "_" "-",
// and every free text goes inside CDATA by WrapInCdata, byte for byte.
#pragma once

#include <string>
#include <vector>

#include "worklanes/harness_task.h"

using MemoryCommandQueue = std::vector<std::string>;

// Adds the word to a ", "-separated list; an empty word is skipped.
void AppendListItem(std::string& list, const std::string& word);

// Queues the goal's line and one line per step ("step-NN-<slug>", NN the
// 1-based number with at least two digits). Caller holds ChatMutex.
void RecordPlanInMemory(const HarnessTask& task, MemoryCommandQueue& queue);

// The line of a passed review of step `index` (0-based) by the reviewer.
std::string ReviewRecordLine(const HarnessTask& task, std::size_t index, const std::string& reviewer,
                             const std::string& notes);

// Hands the lines to the memory thread and returns at once; the caller does
// not hold ChatMutex. Without an interpreter in this process the lines are
// dropped. For each line: every chat client is told it is queued, it runs
// as "taskharness", and the task (looked up again; gone means skipped) gets
// "store: " and the first line of the reply as an event, saved.
void RunMemoryCommands(const std::string& task, MemoryCommandQueue queue);
