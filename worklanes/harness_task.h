// The pair-programming harness's task record and table, and the helpers the
// rest of the harness shares: the participant pool with its rotation of
// coder and reviewer, the step slug, the step list, the clipped first line
// and the event list.
//
// Two planners (the first programmer and the first reviewer) each write a
// plan, one combines them and the other approves (or, with a meistro and a
// disagreement, the meistro decides); then every step is coded by one
// member of the pool and reviewed by another, the roles moving along the
// pool from step to step. The phases and the verbs that move a task are in
// harness_verbs.h; what the bots are told, in harness_messages.h.
//
// Lock: HarnessTasks and every task in it are guarded by ChatMutex. Every
// function here expects the caller to hold it for a task of the table (a
// free-standing task needs no lock); none takes a lock, blocks or touches
// the disk.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct HarnessStep {
  std::string title;              // never empty for a parsed step
  std::string desc;
  std::string keywords;           // free text; the memory record takes words from it
  std::string notes;              // the coder's last report or the reviewer's last objection
  std::string status = "pending"; // "pending", "programming", "reviewing", "done"
};

// The three plan flags, in the order the task file writes them.
enum PlanFlag { kProgrammerPlanIn = 0, kReviewerPlanIn = 1, kFinalPlanIn = 2 };

inline constexpr std::size_t kMaxTaskEvents = 400;

struct HarnessTask {
  std::string name;  // the key in HarnessTasks; never changes
  std::string goal;
  std::int32_t nprog = 1;  // programmer slots asked for
  std::int32_t nrev = 1;   // reviewer slots asked for
  std::vector<std::string> progs;  // bots in the programmer slots, slot order
  std::vector<std::string> revs;   // bots in the reviewer slots, slot order
  std::vector<HarnessStep> steps;
  std::string state = "draft";  // "draft" "planning" "combining" "arbitrating" "ready" "running" "finished"
  bool paused = false;          // no instructions are sent while set
  std::uint64_t cur = 0;        // 0-based current step; the step count once finished
  std::string planprog;         // the programmer planner's plan text
  std::string planrev;          // the reviewer planner's plan text
  std::array<bool, 3> planflags{};  // indexed by PlanFlag
  std::string meistro;              // empty: the pair works without one
  // "<ms since 1970>\t<text>", oldest first, at most kMaxTaskEvents.
  std::vector<std::string> events;

  // The task's short JSON as of its last save (task_routes.h), so that a
  // listing copies pointers under ChatMutex instead of writing JSON there.
  // Null until the first save or load.
  std::shared_ptr<const std::string> listedJson;
};

// Every task by name, in ascending byte order of the names (listings rely
// on it). Lives for the process; filled by the loader and the create route.
extern std::map<std::string, HarnessTask>& HarnessTasks;

// progs followed by revs: a bot in several slots is listed once per slot.
std::vector<std::string> ParticipantPool(const HarnessTask& task);

// The pool member at cur modulo the pool size; "" for an empty pool.
std::string CurrentCoder(const HarnessTask& task);

// The first of the members at cur+1, cur+2 ... cur+n (modulo n) whose name
// differs from the coder's; the coder when all share one name; "" for an
// empty pool.
std::string CurrentReviewer(const HarnessTask& task);

// The title lower-cased with every run of other bytes (non-ASCII included)
// as one "-", at most 40 bytes, no "-" at the end; "step" when empty.
std::string StepSlug(const HarnessStep& step);

// "  <i>. [<status>] <title>[ — <desc>]" and LF per step; "  (no steps)"
// and LF for a task without steps.
std::string FormatStepList(const HarnessTask& task);

// The text up to its first LF; a line over 160 bytes becomes its first 160
// bytes and "...".
std::string FirstLineClipped(const std::string& text);

// Appends "<now ms>\t<text>"; over kMaxTaskEvents the oldest lines go.
void AddTaskEvent(HarnessTask& task, const std::string& text);
