// One pass of the Claude Code setup: whether it may write, the backup set
// every change goes through, and the outcome each step reports. The setup's
// steps (skills, CLAUDE.md block, MCP registration, autostart, session-start
// hook) and env-setup share it. Owned by the one call that runs the pass.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "configurator/backup_set.h"

enum class StepState {
  kCurrent,   // nothing to change
  kChanged,   // written (apply) ...
  kOutOfDate, // ... or would be (check only)
  kBlocked,   // a prerequisite is missing; nothing was tried
  kFailed,    // tried and failed: reason says why
};

struct StepOutcome {
  StepState state = StepState::kCurrent;
  std::string changedText;  // the report text of kChanged ("registered (user scope)" ...)
  std::string reason;       // kBlocked / kFailed
};

// The report text of an outcome: changedText, "current", "out of date",
// "BLOCKED (<reason>)" or "FAILED (<reason>)".
std::string OutcomeText(const StepOutcome& outcome);

struct SetupRun {
  // False for the resident's start on the default port: it checks and
  // reports, and writes nothing under Claude Code's folder.
  bool apply = true;
  BackupSet set;
  // Lines the report adds after its summary, one for each file a step set
  // aside or had to leave alone, saying which and why; a report that hides
  // them would let the user believe everything applies.
  std::vector<std::string> notes;

  // Brings path to text: kCurrent when its bytes already equal text (a
  // missing file differs from every text); in check mode kOutOfDate;
  // otherwise the old bytes go into the set first, then the file is
  // replaced (kChanged), or kFailed with the reason.
  StepOutcome Ensure(const std::string& path, const std::string& text, unsigned newMode = 0644);

  // The general form: change sees the file's bytes (next starts as a copy)
  // and whether it exists, and returns true with next filled when the file
  // must change. With apply this runs under the file's cross-process lock
  // on bytes read afresh (EditConfigFile); a file that exists but cannot be
  // read fails the step and is left alone.
  using StepChange = std::function<bool(const std::string& current, bool exists, std::string& next)>;
  StepOutcome Edit(const std::string& path, const StepChange& change, unsigned newMode = 0644);
};

// Folds a later step part into an outcome: the worst state wins (failed,
// blocked, out of date, changed, current) with its reason.
void Combine(StepOutcome& into, const StepOutcome& part);

// "'" + text + "'" with every "'" as '\'': a word /bin/sh takes literally,
// whatever "$", backticks or quotes it holds.
std::string ShellQuote(const std::string& text);
