// The session-start hook: its files in Claude Code's hooks folder and the
// one group of the skillifier under "SessionStart" in settings.json. Two
// modes, chosen by hooks/skillifier.mode: "python" (Claude Code runs the
// Python loader) and "mw" (it runs the ladder mrw_sessionstart.sh, which
// tries this program first).
#pragma once

#include <string>

#include "configurator/setup_run.h"

// Installs the hook files and the settings entry through the run's backup
// set: "skillifier installed" when anything changed. Without Python an
// existing settings.json is left alone (BLOCKED unless the hook is already
// in place); a missing one is written by the program itself. The merger
// gets at most a few seconds; one that fails is "FAILED (...)".
StepOutcome writeSessionStartHook(SetupRun& run);

// Whether a hook command is this setup's: it holds the full path of the
// loader or of the ladder (as written or shell-quoted), or the text of the
// hook's old form. A bare file name is never enough, so a user's own hook
// that mentions load_skills.py stays theirs. The settings merger
// (_install_sessionstart.py) claims and replaces groups by this same rule.
bool IsOwnHookCommand(const std::string& command);

// What settings.json holds of the session-start hook.
struct HookDetection {
  // The SessionStart groups this setup wrote (a group is ours when any of
  // its hooks' commands is, as above); 1 is healthy.
  int groups = 0;
  // "mw" when one of them runs the ladder, "python" when one runs the
  // loader, "" for none.
  std::string mode;
  // The settings merger would leave the file alone, so no install can put
  // the hook in: it is not a readable regular file, not UTF-8 JSON without
  // a byte-order mark, not an object, or its "hooks" or "SessionStart" is of
  // another kind (null counts as absent). The groups are still counted in
  // what can be read (Claude Code may run them).
  bool unmergeable = false;
};

// Reads settings.json as the merger and Claude Code read it: of a key
// given twice the last one counts. A missing file holds no group.
HookDetection DetectHook();

// skillifier.mode trimmed and A-Z lower-cased; "" when absent. Unknown
// words are returned as they are (callers map them to python).
std::string ReadSkillifierMode();
