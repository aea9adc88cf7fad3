// Working a cleared otask: begin engages the first step (solo) or the first
// open step of every flow; in a flow the programmer reports "coded", the
// reviewer "reviewed" and the owner accepts, which engages the flow's next
// step; a solo owner moves on with "step". done closes a task in any state,
// drop forgets it and its file.
//
// The rows run inside RunOtaskVerb with ChatMutex held; each returns the one
// reply, saves the otask it changed before returning (SaveOtask) and
// changes nothing when it refuses.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "orchestration/otask_verbs.h"

struct Otask;

// "STEP %02u/%02u" of the step number (index + 1) and the number of steps,
// then " F" and the flow number when the index is a step of a flow.
std::string OtaskStepLabel(const Otask& task, std::uint64_t index);

// The index of the first step of flow k (step order) that is not "done"; -1
// when there is none.
std::int32_t FirstOpenStepOfFlow(const Otask& task, std::int32_t k);

// True when there are steps and every one is "done".
bool AllOtaskStepsDone(const Otask& task);

// begin, coded, reviewed, accept, step, done and drop, in the help's order.
std::span<const OtaskVerbRow> OtaskExecVerbRows();
