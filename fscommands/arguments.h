// Argument conventions of the file-system verbs: the path argument that may
// be an element or a bare word, numbers read the atoi way, and the one check
// that every store path typed from outside passes before a store joins it
// below its root.
#pragma once

#include <cstdint>
#include <string>

// The first <path> element of the argument text that lies outside CDATA
// sections (a content section may quote markup as text): whether there is
// one, and its text (its CDATA section when it starts with one; not
// trimmed; "" when it is empty or never closed).
bool FindPathElement(const std::string& args, std::string& text);

// The path element's text when it is not empty; else the first word of the
// argument text (SplitTypedWords: a word in double quotes may hold blanks),
// unless that word is unquoted markup (begins with '<': an element is never
// a name); else "".
std::string NamedPathArg(const std::string& args);

// "ERROR: empty path …" when the argument text holds a <path> element whose
// text is empty or only white space (IsBlankPath), else "". Whatever door a
// line came through (a tool's arguments, a route, a typed line), a path
// element that names nothing is refused, never read past into the markup
// after it. For a verb where empty means the whole store
// (`emptyMeansWhole`, EmptyPathMeansWhole in support/paths.h) an element
// with no text at all passes; a blank one is refused all the same.
std::string EmptyPathRefusal(const std::string& args, bool emptyMeansWhole);

// A decimal number read the atoi way: leading white space, an optional sign,
// then digits up to the first other byte; no digits give 0. Out-of-range
// values saturate instead of wrapping.
std::int64_t AtoiRule(const std::string& text);

// Whether the text holds a byte below 0x20 (TAB, LF, CR, NUL ...).
bool HoldsControlByte(const std::string& text);

// Whether a path typed from outside may be used as a store path: empty when
// it may, else the "ERROR: invalid store path '…'" reply (control bytes are
// shown escaped, "\xNN"). The stores join their paths below their roots
// unchecked, and the history log and timeline are line and tab based, so the
// verb frame (DispatchVerb) applies this to every store path a verb takes
// exactly as typed, before the verb runs.
std::string StorePathRefusal(const std::string& path);
