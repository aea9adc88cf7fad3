// Which folder a starting resident writes its report-for-duty CLAUDE.md
// into: only one a person asked for. "mw boot" (or a gui word) typed in an
// enrolled project's root, or naming one with "--project", serves that
// root; any other folder gets none, and a resident that a client started
// (for a command, an MCP session, the bridge bringing it back) writes none
// at all: it works in its data root, whatever folder started it.
#pragma once

#include <string>

#include "cli/front_words.h"

// The folder (absolute), or empty for none. `here` is this process's
// working folder.
std::string DutyReportFolderFor(const FrontArguments& front, const std::string& here);
