// The one glob matcher of the system: script and query equality, the record
// query, grep's include and exclude globs and the fsstat path filter all
// match through it, so a pattern means the same thing everywhere.
#pragma once

#include <string_view>

// Whether the whole text matches the whole pattern. "*" matches any run of
// bytes (the empty run and "/" included), "?" exactly one byte; every other
// pattern byte matches the same byte, ASCII letters compared without case.
// No character classes, no escape character: a "*" in the pattern is always
// a wildcard, also where the text holds a "*" itself. Linear in the common
// case; never recurses.
bool GlobMatch(std::string_view pattern, std::string_view text);
