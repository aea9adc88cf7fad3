// Caller names that belong to the system's own doors and workers. A door
// that takes a caller name from outside refuses these, so that no outside
// request runs under the identity (turn history, privileges) of one of them.
#pragma once

#include <string>
#include <vector>

bool IsReservedCallerName(const std::string& name);

// Every reserved caller name, lower case: for rules that compare a name
// with each of them as they read (support/chat_name_rule.h).
const std::vector<std::string>& ReservedCallerNames();
