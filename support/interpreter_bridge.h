// The process-wide callable through which every door of the resident runs a
// command line: (caller name, command line) -> reply text. The front end
// installs it (the line router on its one console) before the server starts;
// in a process that installed none, callers answer "interpreter bridge not
// wired" instead.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

using InterpreterBridgeFn = std::function<std::string(const std::string& caller, const std::string& line)>;

// Replaces the bridge (an empty callable uninstalls it). Safe while other
// threads call it: a call already running finishes with the callable it took.
void InstallInterpreterBridge(InterpreterBridgeFn bridge);

// Runs one line for the caller. False, with reply untouched, when no bridge
// is installed. The bridge runs on the calling thread, so it sees that
// thread's CallerContext.
bool CallInterpreterBridge(const std::string& caller, const std::string& line, std::string& reply);

// Whether a bridge is installed (nothing runs).
bool IsInterpreterBridgeWired();

// The error text of a process without a bridge.
inline constexpr const char* kBridgeNotWired = "interpreter bridge not wired";

// The topics of one memory context, for an in-process reader that must see
// them all (a listing line shows the first 200 only): (caller, context) ->
// every topic name, or nullopt when the topics could not be read (no
// bridge, a follower of the data root). Installed beside the interpreter
// bridge and framed like one of its calls.
using ContextTopicsFn =
    std::function<std::optional<std::vector<std::string>>(const std::string& caller, const std::string& context)>;
void InstallContextTopicsBridge(ContextTopicsFn bridge);
std::optional<std::vector<std::string>> CallContextTopicsBridge(const std::string& caller, const std::string& context);

// Moves a crew's tasks to the crew's new name (a renamed crew): (from, to)
// -> "OK: ..." or "ERROR: ...". Installed beside the interpreter bridge and
// framed like one of its calls; kBridgeNotWired as an "ERROR: " without one.
using CrewTasksMoveFn = std::function<std::string(const std::string& from, const std::string& to)>;
void InstallCrewTasksMoveBridge(CrewTasksMoveFn bridge);
std::string CallCrewTasksMoveBridge(const std::string& from, const std::string& to);
