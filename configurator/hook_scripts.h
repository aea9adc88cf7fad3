// The texts of the session-start hook's files in Claude Code's hooks folder:
// the Python loader, the Python settings merger and the mw-mode ladder.
#pragma once

#include <string>
#include <vector>

// load_skills.py: the skills in band-then-name order, the same header and
// size rule as the program's own emitter, as the hook's JSON.
const char* LoadSkillsPyText();

// _install_sessionstart.py: puts exactly one SessionStart group of the
// active mode into settings.json, keeping every other setting and group.
// Exit 0: in place (nothing written) or written; with "--check" exit 3
// when a write would be needed (nothing written); 4 when the file's
// settings cannot be kept in a merge (not JSON, not an object, hooks or
// SessionStart of another kind): it is left alone, why on standard error;
// 1 on failure.
const char* SettingsMergerPyText();

// mrw_sessionstart.sh: the ladder of mw mode (#!/bin/sh, LF): the program's
// claude.emit-context, the Python loader, the program's skillify, and last
// a visible notice instead of silence. program is the front door's path,
// options those that reach its resident (FrontDoorOptions), given before
// each word.
std::string SessionStartShimText(const std::string& program, const std::vector<std::string>& options);

// The command of the system's hook group for the mode ("mw" or "python"),
// as the merger builds it; python is the interpreter's path.
std::string HookCommand(const std::string& mode, const std::string& python);

// A settings.json holding only the hook group with this command.
std::string FreshSettingsJson(const std::string& command);
