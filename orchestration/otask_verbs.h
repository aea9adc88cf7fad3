// The "otask:" verb lines: one table of rows drives the dispatch and the
// help text. The planning and gate rows live here (otask_plan.cpp,
// otask_gate.cpp); the execution rows come from otask_exec.h.
//
// Every verb answers the caller with exactly one reply, a direct message
// from "taskharness"; a refusal changes nothing. A verb that changed what
// the caller's own posted or cleared otask runs re-opens its gate, and the
// reply says so.
#pragma once

#include <span>
#include <string>

struct OtaskVerbCall {
  const std::string& caller;  // the bot whose line is being run
  const std::string& arg;     // the trimmed argument; "" when none
};

// Runs with ChatMutex held and returns the reply. A verb that changes an
// otask calls SaveOtask itself before it returns; the file is on disk before
// the reply goes out (RunOtaskVerb sees to that).
using OtaskVerbFn = std::string (*)(const OtaskVerbCall& call);

struct OtaskVerbRow {
  const char* verb;   // lower case, as matched
  const char* usage;  // the verb and its arguments, as the help text lists it
  OtaskVerbFn run;
};

// A line that begins "otask:", said by the caller. Takes ChatMutex for the
// verb, lets it go while the otask's file is written, then takes it again
// to send the reply. Must not be called with ChatMutex held.
void RunOtaskVerb(const std::string& caller, const std::string& line);

// "otask verbs: " and the usages of every row, in table order, joined by " | ".
std::string OtaskHelpText();

struct Otask;

// When what the otask runs is no longer the plan its gate covers
// (OtaskGateHolds false): the gate re-opened (ReopenOtaskGate), the forum
// told, the otask saved, and the note for the owner returned. "" when the
// gate still holds. ChatMutex held.
std::string ReopenGateOfChangedPlan(Otask& task);

// The planning and gate rows (defined beside their verbs).
std::span<const OtaskVerbRow> OtaskPlanVerbRows();
std::span<const OtaskVerbRow> OtaskGateVerbRows();
