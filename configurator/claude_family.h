// The claude.* verb family of the command language. This build answers
// claude.emit-context (the session-start hook output, exactly as the hook
// delivers it); every other verb answers that it is not available yet.
#pragma once

#include <string>

class Console;

// The family handler: verb trimmed and A-Z lower-cased; an empty verb is
// "help".
std::string ClaudeConfigurator(Console& console, const std::string& verb, const std::string& args);

// Hands the handler to the interpreter's family table (start-up only).
void InstallClaudeFamily();
