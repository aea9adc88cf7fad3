// Two short texts that teach version control while the user works in plain
// language. Neither changes anything.
//
// GuidedWriteFooter follows every successful plain-language write or create
// of a file, guided mode or not: the version just saved and the commands that
// show its history and roll it back. NextStepHint follows a successful plain
// reply while the console's guided flag is on: what to try next with the verb
// the request was about.
#pragma once

#include <string>

class Console;

// "\n  [version control: automatic] <path> saved as vN — history: ..." for
// the file the active store holds under the path (as the request gave it);
// empty when the store has no file there or its version is below 1. Takes
// the store's lock for the lookup.
std::string GuidedWriteFooter(Console& console, const std::string& path);

// "\n  next: " and the hint of a canonical verb (as CanonicalVcVerb names
// it); empty for a verb without a hint.
std::string NextStepHint(Console& console, const std::string& verb);
