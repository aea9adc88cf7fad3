// The harness's phase machine, driven by the bots' "task:" chat lines.
//
//   draft --start route--> planning --both plans--> combining
//   combining --planok--> running (no meistro) | ready (meistro)
//   combining --planno--> combining (no meistro) | arbitrating (meistro)
//   arbitrating --arbitrate--> ready --proceed--> running
//   running --stepdone / reviewfail--> running --last reviewpass--> finished
//
// Who may say what: the planners (first programmer, first reviewer) plan
// and agree; the meistro, when there is one, arbitrates and gives the go;
// while running, the coder and the reviewer of the current step report.
// Every verb is accepted while paused (pausing only silences the
// instructions). Every refusal is a direct message to the sender and
// changes nothing.
#pragma once

#include <string>

#include "worklanes/harness_task.h"

// One "task:" line of the sender (the text from "task:" to its end):
// "task:<verb> <task> [|] <args>". Takes ChatMutex itself (the caller must
// not hold it), answers only by direct messages, saves the task and its
// review log after letting the lock go, and then hands the memory records
// of an approved plan or a passed review to the memory thread.
void HandleHarnessVerb(const std::string& sender, const std::string& line);

// The event added to the task and posted on "general" as a "sys" record
// from "taskharness": "[<task>] <text>". Caller holds ChatMutex.
void PostHarnessEvent(HarnessTask& task, const std::string& text);

// <tasks folder>/<task>.finished.md: one entry per passed review.
std::string HarnessReviewLogPath(const std::string& task);
