// JSON written as text and read back with small scanners. None of these
// validates JSON; none fails other than by returning an empty or default
// result. All are pure byte operations.
//
// Only JsonTopLevelKey tracks nesting and strings. The Find scanners take
// the first occurrence of the quoted key anywhere in the text (also inside a
// nested object or a string value), so writers that expect their files to be
// read back with them must keep keys unique.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The body of a JSON string (no surrounding quotes): double quote and
// backslash get a backslash, LF, CR and tab become \n \r \t, every other
// byte below 0x20 becomes \u00XX (lower-case hex); 0x7F and bytes from 0x80
// up (UTF-8) are copied. The one escaper for answers, records and state.
std::string JsonEscape(const std::string& text);

// As JsonEscape, with backspace and form feed as \b and \f.
std::string JsonEscapeFull(const std::string& text);

// As JsonEscape, but CR is dropped and tab is written \u0009.
std::string JsonEscapeNoCR(const std::string& text);

// Whether the text is an object (its very first byte "{") with the key as a
// member name at its top level: strings are skipped honouring backslash
// escapes, braces and brackets counted, names compared raw. When found and
// out is given, out receives the value's raw bytes between its quotes
// (escapes not decoded) when the value is a complete string, and is emptied
// for any other value.
bool JsonTopLevelKey(const std::string& json, const char* key, std::string* out = nullptr);

// The string value after the first "key" and the first ":" after it (blanks
// and tabs skipped): \n and \t decoded, any other escaped byte taken as it
// is (\u0041 gives "u0041"). Empty when the key is absent or the value is
// not a string. An unterminated string runs to the end of the text.
std::string JsonFindString(const std::string& json, const std::string& key);

// The integer after the first "key" and ":" (blanks and tabs skipped,
// optional "-", decimal digits up to the first non-digit, accumulated
// modulo 2^32); the fallback when absent or not a number.
std::int32_t JsonFindInt(const std::string& json, const std::string& key, std::int32_t fallback);

// The quoted items of the first "[" ... "]" at or after the first "key"
// (also when that list belongs to a later key), escapes not processed;
// unquoted items are skipped. Empty when absent.
std::vector<std::string> JsonFindStringArray(const std::string& json, const std::string& key);
