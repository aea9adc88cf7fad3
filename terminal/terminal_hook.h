// The one call by which other subsystems open a terminal session without
// knowing the server: the resident installs the hook when it starts its
// server; in a process that serves nothing it stays empty.
#pragma once

#include <functional>
#include <string>

// The command line runs in the folder given (empty: the resident's own).
using TerminalOpener = std::function<std::string(const std::string& commandLine, const std::string& folder)>;

// Installs the opener; the resident does so once, before it listens.
void InstallTerminalHook(TerminalOpener opener);

// The new session's id, or empty when no hook is installed or the open
// failed.
std::string OpenTerminalViaHook(const std::string& commandLine, const std::string& folder = "");
