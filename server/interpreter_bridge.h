// The process-wide callable through which every door of the resident runs a
// command line: (caller name, command line) -> reply text. The front end
// installs it (the line router on its one console) before the server starts;
// in a process that installed none, callers answer "interpreter bridge not
// wired" instead.
#pragma once

#include <functional>
#include <string>

using InterpreterBridgeFn = std::function<std::string(const std::string& caller, const std::string& line)>;

// Replaces the bridge (an empty callable uninstalls it). Safe while other
// threads call it: a call already running finishes with the callable it took.
void InstallInterpreterBridge(InterpreterBridgeFn bridge);

// Runs one line for the caller. False, with reply untouched, when no bridge
// is installed. The bridge runs on the calling thread, so it sees that
// thread's CallerContext.
bool CallInterpreterBridge(const std::string& caller, const std::string& line, std::string& reply);

// The error text of a process without a bridge.
inline constexpr const char* kBridgeNotWired = "interpreter bridge not wired";
