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

// Which hook settings.json holds: the number of mentions of the ladder and
// of the loader after the "SessionStart" key (1 is healthy), and mode "mw",
// "python" or "" for none.
int DetectHookMode(std::string& mode);

// skillifier.mode trimmed and A-Z lower-cased; "" when absent. Unknown
// words are returned as they are (callers map them to python).
std::string ReadSkillifierMode();
