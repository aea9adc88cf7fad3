// What bytes every match of a grep pattern must contain, read from the
// pattern's text: lines that hold none of them are never handed to the
// regular-expression engine. Conservative throughout: "no literal" is always
// a correct answer, and any construct the reader does not follow (inline
// flags, quoting, verbs, properties) gives it.
#pragma once

#include <string>
#include <vector>

#include "fscommands/grep_class_scan.h"

struct GrepOptions;

// The longest run of bytes that every match of the ECMAScript pattern must
// contain, when the pattern makes one plain to see (no alternation at its top
// level); "" otherwise.
std::string RequiredLiteral(const std::string& pattern);

// A set of literals such that every match of the pattern contains at least
// one of them: one per top-level alternative, or the literals of a group
// every match passes through ("(get|set)_value" gives "_value"; "(get|set)x"
// gives "get", "set"). Empty when some alternative has none, or when the set
// would exceed `most` literals.
std::vector<std::string> RequiredLiterals(const std::string& pattern, std::size_t most);

// The literals a line must hold one of to match the command's expression
// (all its patterns, under -F, -w and -x; at most `most` of them); empty
// when there is no such set, or when a literal read from an expression is
// shorter than `shortest` bytes (a -F string is taken whatever its length).
// Under -i they come in lower case, to be compared with ASCII letters
// folded, as the engine folds them.
std::vector<std::string> CommandLiterals(const GrepOptions& options, std::size_t most, std::size_t shortest);

// The run of byte classes, side by side, that every match of the ECMAScript
// pattern must hold, when the pattern makes one plain to see (no alternation
// at its top level): "[A-Z]{2,}_[0-9]+" gives [A-Z] [A-Z] "_" [0-9]. Of
// several runs the one expected to stand least often; none shorter than two
// places. Under ignoreCase ASCII letters stand for both their cases.
std::vector<GrepByteSet> RequiredClassRun(const std::string& pattern, bool ignoreCase);

// The run for the command's expression: its one pattern's (not under -F,
// nor with several patterns); empty when there is none.
std::vector<GrepByteSet> CommandClassRun(const GrepOptions& options);
