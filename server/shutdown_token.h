// The secret that POST /shutdown must carry in "X-Mrw-Control". It is a
// setting, not a built-in word: 32 random bytes in hex, written 0600 into
// the data root's config folder on first use and read afresh by the client
// and by the resident at every use, so both see the same value even when
// they race to create it. It never appears in an answer or a log.
#pragma once

#include <string>

// The file that holds it.
std::string ShutdownTokenPath();

// The token, created when the file is missing or empty; empty only when it
// can be neither read nor created.
std::string ShutdownToken();

// Whether the presented text equals the token, compared in constant time
// (for a given length). An empty token never matches.
bool ShutdownTokenMatches(const std::string& presented);
