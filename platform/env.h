// Process environment and the places the process finds itself in.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The variable's value, or nullopt when it is not set. Reads the C library's
// environment, so it sees what the process itself set with SetEnv.
std::optional<std::string> GetEnv(const std::string& name);

// Set or remove a variable in the process environment. Meant for start-up
// code and tests: the environment is not thread-safe against concurrent
// writers, so nothing calls these once other threads run.
bool SetEnv(const std::string& name, const std::string& value);
bool UnsetEnv(const std::string& name);

// This process's environment with the entries ("NAME=value") added, each
// replacing the entry of its name: what a program started by this process
// gets. Read under the same caveat as SetEnv.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries);

// The home folder that the password database gives the current user; empty
// when there is no entry.
std::string PasswordDatabaseHome();

// The current working folder; nullopt when getcwd fails (for example when the
// folder was removed).
std::optional<std::string> CurrentDirectory();

// Makes the folder the working folder of the whole process; false (errno
// set) when it cannot be entered.
bool ChangeCurrentDirectory(const std::string& folder);

// The full path of the running executable from /proc/self/exe; nullopt when
// the link cannot be read.
std::optional<std::string> ExecutablePath();

}  // namespace platform
