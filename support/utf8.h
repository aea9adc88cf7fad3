// UTF-8 checks and repairs for text that leaves the process (JSON answers,
// WebSocket text frames, chat records), where it must be valid UTF-8. All
// functions are pure byte operations; lengths are in bytes.
#pragma once

#include <cstddef>
#include <string>

// Cuts the text to at most maxBytes bytes without leaving a partial
// character at the end: after the cut, a last sequence with fewer bytes than
// its lead byte announces is removed, lead byte included. Looks back over at
// most four continuation bytes; text that is not UTF-8 at the cut is left cut
// at exactly maxBytes. A text within the limit is not touched.
void TruncateUtf8(std::string& text, size_t maxBytes);

// Whether the bytes are well-formed UTF-8: no stray continuation bytes, no
// truncated sequences, no overlong forms, no surrogates (U+D800-U+DFFF) and
// nothing above U+10FFFF.
bool IsValidUtf8(const std::string& bytes);

// For text that arrives in pieces (a fragmented WebSocket message): checks
// the bytes from `from` on and returns where checking is to go on when more
// bytes have come — bytes.size() when all are well-formed, the start of a
// last sequence that the end of the bytes cut short — or npos as soon as an
// ill-formed sequence shows. The text is well-formed UTF-8 when, at its
// end, the result is bytes.size().
size_t CheckUtf8From(const std::string& bytes, size_t from);

// The bytes with every ill-formed part replaced by U+FFFD (EF BF BD): each
// maximal start of a sequence that cannot be completed gives one U+FFFD, as
// the Unicode standard recommends; valid text comes back unchanged.
std::string ToValidUtf8(const std::string& bytes);

// Decodes the well-formed sequence at pos into code and moves pos past it;
// false (pos and code untouched) when the bytes at pos are ill-formed or
// pos is at the end. The same well-formedness as IsValidUtf8.
bool NextCodePoint(const std::string& bytes, size_t& pos, char32_t& code);

// Appends the UTF-8 encoding of one code point (at most U+10FFFF; callers
// replace surrogates and larger values with U+FFFD first).
void AppendUtf8(std::string& out, unsigned long code);
