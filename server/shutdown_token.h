// The secret that POST /shutdown must carry in "X-Mrw-Control". It is a
// setting, not a built-in word: 32 random bytes in hex, written 0600 into
// the data root's config folder afresh by every resident when its server
// starts (so a token seen once stops no later resident), and read from the
// file at every use: the resident compares against the file's current
// content, and a client reads it only once it has proven the resident
// (support/resident_proof.h). An owner and a follower of one data root
// share the newer token. It never appears in an answer or a log.
#pragma once

#include <string>

// The file that holds it.
std::string ShutdownTokenPath();

// Writes a fresh token over the file (whole: temporary file and rename);
// the resident's server does this once as it starts. False when it cannot.
bool RenewShutdownToken();

// The token in the file; empty when it is missing or cannot be read.
std::string ShutdownToken();

// Whether the presented text equals the token, compared in constant time
// (for a given length). An empty token never matches.
bool ShutdownTokenMatches(const std::string& presented);
