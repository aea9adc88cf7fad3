// The handlers of the file-system verb families, as the interpreter's family
// table calls them (through RunFsVerb, RunFsvctlVerb, ...): the console, the
// verb as typed after the colon, and the rest of the line. Each returns the
// reply; the wrapper around it records the turn.
#pragma once

#include <string>

class Console;

// cat, rm, move, copy, restore: everyday reads and changes of store files.
std::string FsVerbs(Console& console, const std::string& verb, const std::string& args);

// checkout, checkin, revert, diff, log, open, timeline: explicit version
// control, with every argument in an element.
std::string FsvctlVerbs(Console& console, const std::string& verb, const std::string& args);
