// Caller names that belong to the system's own doors and workers. A door
// that takes a caller name from outside refuses these, so that no outside
// request runs under the identity (turn history, privileges) of one of them.
#pragma once

#include <string>

bool IsReservedCallerName(const std::string& name);
