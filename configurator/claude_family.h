// The claude.* verb family of the command language: one entry point that
// takes a verb and an argument text and returns one reply. Every mutating
// verb previews unless "--apply" is given; the committing forms run only
// for the console, the command line and mcp.
#pragma once

#include <string>

class Console;

// The family handler: the verb trimmed and A-Z lower-cased; an empty verb
// or "help" is the help screen. Never throws.
std::string ClaudeConfigurator(Console& console, const std::string& verb, const std::string& args);

// Hands the handler to the interpreter's family table (start-up only).
void InstallClaudeFamily();
