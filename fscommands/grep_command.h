// The grep command: searches enrolled stores in RAM and any folder on disk
// with a grep-like flag set and one ECMAScript expression, caps its output at
// 96 KiB, ends with a footer line, and hands the matching paths (with -p,
// "path:line" per hit) to the turn as its tokens, so that the next command
// reads them as the registers $[].
#pragma once

#include <string>
#include <vector>

class Console;

// The whole answer of one grep line; hits receives the hit list (at most
// 256 entries). Caller: the interpreter lock is held (see grep_scope.h).
std::string GrepCommand(Console& console, const std::string& argumentText, std::vector<std::string>& hits);

// The VerbFamily::Grep handler: GrepCommand in a frame of its own. When it is
// the outermost runner it records "grep <args>" with the hit list as tokens;
// inside another runner (a plain line) it hands the hit list to that
// runner's turn instead.
std::string RunGrepVerb(Console& console, const std::string& verb, const std::string& argumentText);
