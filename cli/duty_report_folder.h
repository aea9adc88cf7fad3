// Which folder a starting resident writes its report-for-duty CLAUDE.md
// into: only one a person asked for. A resident started by "mw boot" (or a
// gui word) typed in a folder serves that folder, or the one "--project"
// names; a resident the front door started on its own for some command
// writes only into an enrolled project root, never into whatever folder
// the command happened to be typed in.
#pragma once

#include <string>

#include "cli/front_words.h"

// The folder (absolute), or empty for none. `here` is this process's
// working folder.
std::string DutyReportFolderFor(const FrontArguments& front, const std::string& here);
