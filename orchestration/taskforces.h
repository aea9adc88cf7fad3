// Taskforces: a goal that a meistro halves again and again until every
// piece is atomic, that the meistro's crew reviews once, that the operator
// approves, and whose steps are then lit green role by role. This file
// holds the record, the registry and the state file; the procedure that
// moves a record is in taskforce_procedure.h.
//
// Lock: Taskforces and every record in it are guarded by ChatMutex. Every
// function here expects the caller to hold it; none takes a lock. Saving
// builds the file's text under the lock and writes it after the thread's
// HarnessHold lets go (orchestration/state_file.h).
//
// The state file, <workspace>/.Marrowin/config/taskforce.state, one record
// a line, TAB-separated, LF-ended, taskforces in registry order:
//   T <task> <meistro> <maxDepth> <difficulty> <flags> <nextPieceId>
//   G <goal>
//   A <agreed bot>                      one per agreed bot, in set order
//   P <id> <depth> <text>               one per pending piece
//   S <lights> <title>                  one per step
// flags: four "0"/"1" for approved, decomposing, reviewing, greenlit;
// lights: three for programmer, reviewer, validator. TAB, LF and CR inside
// the task name, goal, piece texts and step titles are written as blanks;
// worker names are not stored.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct TaskforcePiece {
  std::int32_t id = 0;     // unique in its taskforce: taken from nextPieceId
  std::string text;
  std::int32_t depth = 0;  // 0 for the whole goal, parent + 1 for a half
};

struct TaskforceStep {
  std::string title;
  std::array<bool, 3> lights{};           // programmer, reviewer, validator
  std::array<std::string, 3> workers{};   // who lit each light; not saved
};

struct TaskforceTask {
  std::string meistro;
  std::string goal;
  std::int32_t maxDepth = 4;    // halves of a depth-d piece stay pending while d + 1 < maxDepth
  std::int32_t difficulty = 5;  // 1 to 10
  bool approved = false;
  bool decomposing = false;
  bool reviewing = false;
  bool greenlit = false;
  std::int32_t nextPieceId = 1;
  std::vector<TaskforcePiece> pending;  // waiting for the meistro's split-or-atomic answer
  std::vector<TaskforceStep> steps;     // the plan; a step's number is its position + 1
  std::set<std::string> agreed;         // bots that agreed in the current review

  // The record's lines of the state file as of its last save (null until
  // then), so that a save after a change of one record builds only that
  // record's lines under the lock.
  std::shared_ptr<const std::string> savedLines;
};

// Every taskforce by task name, in byte order of the names. Lives for the
// process; filled by LoadTaskforces and PrepareTaskforce.
extern std::map<std::string, TaskforceTask>& Taskforces;

// A step with that title, lights off, at the end of the plan. Does not save.
void AppendTaskforceStep(TaskforceTask& record, const std::string& title);

// Moves the first pending piece with that id into piece; false, nothing
// changed, when there is none. Does not save.
bool TakePendingPiece(TaskforceTask& record, std::int32_t id, TaskforcePiece& piece);

// <workspace>/.Marrowin/config/taskforce.state
std::string TaskforceStatePath();

// The state file's text of the whole registry.
std::string TaskforceStateText();

// Reads a state file's text into the registry (records of a task named
// again are replaced whole). A taskforce whose meistro is not a meistro
// name is left out with its lines, as is an agreed name that is not a bot
// name, so a hand-edited name never reaches a path or a message.
void ReadTaskforceStateText(const std::string& text);

// Rewrites the state file from the whole registry (see state_file.h for
// when and how it reaches the disk).
void SaveTaskforces();

// As SaveTaskforces, after a change of the one named taskforce: only its
// lines are built anew, the others are those of the last save, so a change
// costs the lock time of one record however many there are.
void SaveTaskforce(const std::string& task);

// Reads the state file into the registry; a file that cannot be read is set
// aside (state_file.h). Called once by the server start with StateLoading set.
void LoadTaskforces();
