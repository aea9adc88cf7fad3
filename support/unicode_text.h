// Unicode character properties of text, read from ICU: this file is the one
// place that asks it, so every rule about what a reader can see (blank
// paths now, names later) goes by the same tables. Text is UTF-8 bytes.
// Pure functions: any thread, no state.
#pragma once

#include <string>

// Whether the code point shows a reader nothing: white space (the Unicode
// White_Space property: U+00A0, U+2000-U+200A, U+202F, U+3000 ...), a
// default-ignorable code point (U+200B, U+2060, U+FEFF, U+00AD, U+180E,
// the Hangul fillers ...), a format character (general category Cf) or a
// control (Cc).
bool IsBlankCodePoint(char32_t code);

// Whether the text shows nothing: empty, or well-formed UTF-8 made only of
// code points IsBlankCodePoint accepts. A byte that is not UTF-8 is
// something, so text holding one is not blank.
bool IsBlankText(const std::string& text);
