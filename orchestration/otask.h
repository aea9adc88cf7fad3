// Otasks: one task per bot, its owner, drafted and decomposed by chat verbs,
// signed off by the other bots on "forum" and then worked step by step or in
// parallel flows (otask_verbs.h). This header holds the records, the
// registry and the one file per otask that keeps it across restarts.
//
// Locks: `Otasks` and every record in it are guarded by ChatMutex; every
// function here expects the caller to hold it.
//
// The file, <workspace>/.Marrowin/tasks/<SafeFileKey(owner)>.otask, is
// "key<TAB>value" lines, LF-ended, in this order: owner, title, intent,
// reviewer, state, cur, t0, tstep, plan; one "pending" and one "cleared"
// line per name; one "oflow" line per flow (programmer, reviewer, cur, tstep,
// complete as 1/0, TAB-separated); one "ostep" line per step (status, text,
// flow). Title, intent and step texts are escaped with EscapeTaskField;
// names, the state and the statuses hold no TAB or line break.
//
// Saving: SaveOtask snapshots the file text under ChatMutex; the write
// (a temporary file beside the target, fsynced and renamed over it) is done
// once the thread's HarnessHold lets the lock go, in the order the saves
// were taken; a save that loses the race with a removal never brings the
// file back (worklanes/queued_file_writes.h).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct OtaskStep {
  std::string text;
  // "pending", "active", "coded", "reviewed" or "done".
  std::string status = "pending";
  // 0: in no flow; otherwise the 1-based number of its flow.
  std::int32_t flow = 0;
};

// A flow does not keep its range: its steps are those whose `flow` is its
// 1-based number.
struct OtaskFlow {
  std::string programmer;  // empty: anyone may report coded
  std::string reviewer;    // empty: anyone may report reviewed
  std::uint64_t cur = 0;   // index into the otask's steps of the engaged step
  std::uint64_t tstep = 0; // ms since 1970 when that step was engaged; 0 = never
  bool complete = false;   // every step of the flow accepted
};

struct Otask {
  std::string owner;  // equal to its key in Otasks
  std::string title;
  std::string intent;
  std::string reviewer;  // shown and stored; no decision reads it
  std::vector<OtaskStep> steps;
  std::vector<OtaskFlow> flows;
  // "draft", "posted", "clear", "working" or "done".
  std::string state = "draft";
  std::uint64_t cur = 0;  // engaged step of a task without flows
  std::set<std::string> pending;  // sign-offs still awaited
  std::set<std::string> cleared;  // bots that signed the posted plan off
  std::uint64_t t0 = 0;     // ms since 1970 when work began; 0 = not begun
  std::uint64_t tstep = 0;  // ms since 1970 when `cur` was engaged; 0 = never
  // OtaskPlanSeal of the plan as posted: what every name in `cleared`
  // signed off and what begin may run. "" = never posted (or the gate was
  // re-opened since).
  std::string plan;
};

// Owner name -> otask, in byte order of the names. Guarded by ChatMutex.
extern std::map<std::string, Otask> Otasks;

// The owner's otask, or nullptr. The pointer lives until the entry is
// replaced or erased.
Otask* FindOtask(const std::string& owner);

// Whether a name may be an owner, a pending or a cleared name, or a
// reviewer: not empty and free of control bytes (one would end its line in
// the file).
bool IsUsableOtaskName(const std::string& name);

// What runs, in 64 lower-case hex digits: the SHA-256 of every step's
// text and flow and every flow's programmer and reviewer. Statuses and
// cursors are not in it (work moves them); title, intent and the shown
// reviewer are not either (nothing runs them).
std::string OtaskPlanSeal(const Otask& task);

// Whether the otask's gate still covers its plan: true unless the otask is
// "posted", "clear" or "working" and its plan differs from the one posted
// (a posted or cleared file written before plans were sealed has none, and
// so needs a new post; work begun before then runs on).
bool OtaskGateHolds(const Otask& task);

// The gate of a changed plan re-opened: back to "draft" with no roster, no
// sign-offs and no seal, so the owner posts the plan that will run.
void ReopenOtaskGate(Otask& task);

// HarnessTasksDir() + "/" + SafeFileKey(owner) + ".otask": a plain name of
// up to 40 letters, digits, ".", "_" and "-" keeps its spelling; any other
// name gets a hashed key, so two owners never share a file.
std::string OtaskFilePath(const std::string& owner);

// The whole file text of the otask.
std::string OtaskFileText(const Otask& task);

// The otask a file text describes, from the defaults (one CR before an LF
// dropped; empty lines, lines without a TAB and unknown keys skipped; a
// scalar given twice keeps the later value; the list keys accumulate; the
// one-field "ostep" form is a pending step without flow). Numbers are read
// the atoi way, saturating instead of overflowing. Cursors are clamped to
// the last step (0 without steps). Pending and cleared names that are empty
// or hold control bytes are left out. The owner is "" when the text has no
// usable owner line (none, empty, or holding control bytes).
Otask ParseOtaskFile(const std::string& text);

// Writes the otask's file (see above). Failures are silent: the record
// stays right in memory and the next save writes it.
void SaveOtask(const Otask& task);

// Removes the owner's file the same way (after the release, never undone by
// an older save still under way). A missing file is no error.
void RemoveOtaskFile(const std::string& owner);

// Reads every "*.otask" regular file of the tasks folder, in byte order of
// the file names, into Otasks keyed by its owner line (a later file of the
// same owner wins). An otask whose gate no longer holds its plan (edited
// while the resident was down, or saved before plans were sealed) loads
// with the gate re-opened. Called once by the server start.
void LoadOtasks();
