// The fsraw: family (copy/cp, move/mv/rename, remove/rm/del/delete): direct
// disk operations outside version control, each offering the paths it will
// change to edit-history tracking first. A copy or move never writes into a
// FIFO, socket or device. Called through the interpreter's family table with
// the console, the verb and the rest of the line.
#pragma once

#include <string>

class Console;

std::string FsrawVerbs(Console& console, const std::string& verb, const std::string& args);
