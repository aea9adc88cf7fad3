// Small text operations on UTF-8 byte strings. Case folding and character
// classes are ASCII-only (bytes 0x80-0xFF are never changed and never count as
// letters or digits); lengths and positions are in bytes. Bytes of file
// content are carried in std::string as well. All functions are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Without leading and trailing blank, tab, CR and LF.
std::string Trim(const std::string& text);

// A-Z turned into a-z; every other byte unchanged (one byte, a copy of the text).
char LowerAscii(char c);
std::string ToLowerCopy(std::string text);

// Maximal runs of ASCII letters and digits, lower-cased, in order.
std::vector<std::string> SplitLowerWords(const std::string& text);

// Split on LF keeping CR bytes; k LF bytes always give k+1 pieces.
std::vector<std::string> SplitLinesRaw(const std::string& content);

// Split on LF; one CR before each LF is dropped; the last piece is kept as is
// (even when empty, trailing CR included).
std::vector<std::string> SplitLines(const std::string& text);

// Fields split at commas outside curly braces, each trimmed; at most
// maxFields fields (the last keeps the remaining commas); never empty.
std::vector<std::string> SplitTopLevelCommas(const std::string& text, unsigned maxFields);

// Words separated by blanks and tabs; no quoting, no empty words.
std::vector<std::string> SplitBlanks(const std::string& text);

// The rest of the text after n blank/tab-separated words and the blanks after
// them; empty when the text has fewer than n words.
std::string SkipWords(const std::string& text, unsigned n);

bool HasPrefix(const std::string& text, const std::string& prefix);
bool HasSuffix(const std::string& text, const std::string& suffix);

// A copy of list[index], or of the default when the index is out of range.
std::string ElementOr(const std::vector<std::string>& list, size_t index, const std::string& fallback);
bool VectorContains(const std::vector<std::string>& list, const std::string& item);
void PushUnique(std::vector<std::string>& list, const std::string& item);

// The items with the separator between them.
std::string JoinStrings(const std::vector<std::string>& items, const char* separator);

// Whether the needle occurs in the text, both ASCII-lower-cased; an empty
// needle is found everywhere.
bool ContainsNoCaseAscii(const std::string& text, const char* needle);

// Lower-cased and reduced to a-z, 0-9, "-" and "_".
std::string KeepIdentChars(const std::string& text);

// FNV-1a 32-bit hash of the bytes (offset basis 0x811c9dc5, prime 16777619).
std::uint32_t Fnv1a32(const std::string& bytes);
// FNV-1a 64-bit: names made from paths (mirror stems, lock files) use it,
// so its value is part of what stands on disk.
std::uint64_t Fnv1a64(std::string_view bytes);

// A name turned into a file name: bytes outside A-Z a-z 0-9 . _ - become "_".
// Names of allowed bytes up to 40 bytes come back unchanged; a longer result
// is cut to its first 24 bytes. Distinct names must not share a file, so "_"
// and the FNV-1a hash of the name (eight lower-case hex digits) are appended
// whenever the result was cut, a byte was replaced, the result would be "",
// "." or "..", or the name itself already ends like such a key ("_" and eight
// hex digits).
std::string SafeFileKey(const std::string& name);

// "+" becomes a blank, "%XY" the byte it spells; a "%" without two hex digits
// after it stays literal.
std::string UrlDecode(const std::string& text);

// The path of a URI (RFC 3986) spelled from and read back to the bytes it
// names. What a listing hands out must survive a client that parses and
// re-serialises the URI, so every byte a URI may not carry raw (a blank, "%",
// "#", "?", each byte of a multi-byte UTF-8 character, control bytes) is
// written "%XY"; the decoder takes back exactly what the encoder wrote and
// leaves anything else as it stands, so a raw spelling still reads.
// Which "/" the encoder keeps: a whole path keeps them as separators, a
// single segment (a name that must stay one segment) escapes them too.
enum class UriPathPart { kPath, kSegment };
// Unreserved bytes (A-Z a-z 0-9 - . _ ~), the sub-delimiters, ":" and "@"
// (all legal in a path segment) and, for kPath, "/" stay raw; every other
// byte becomes "%XY" with upper-case hex digits.
std::string UriPathEncode(const std::string& bytes, UriPathPart part);
// As UrlDecode, but "+" stays "+" (a path is no form field).
std::string UriPathDecode(const std::string& text);

// Whole mebibytes, rounded half up, followed by "MB" ("200MB").
std::string FormatMegabytes(std::uint64_t bytes);

// The text without the trailing common flags ("--apply", "--color",
// "--no-color", "--json", "--fix", "--confirm", "--i-know"), trimmed.
std::string StripCommonFlags(std::string text);

// The text as one word for /bin/sh, to show a user a command to type:
// unchanged when it holds only letters, digits and "/._-+=:,@%", else in
// single quotes (each "'" written '\'').
std::string ShellWord(const std::string& text);
