// Where a text cut to a fixed size ends, so that a stored text never ends
// inside a UTF-8 character.
#pragma once

#include <cstddef>

// The length of a cut of text (longer than n bytes; text[n] is readable)
// to at most n bytes: n, moved back to the lead byte of a character that
// the cut would split. Bytes that are not UTF-8 there keep the plain cut.
inline size_t CharacterBoundaryCut(const char* text, size_t n) {
  auto continues = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  if (!continues(n)) return n;
  size_t lead = n;
  while (lead > 0 && n - lead < 3 && continues(lead - 1)) --lead;
  if (lead > 0 && static_cast<unsigned char>(text[lead - 1]) >= 0xC0) return lead - 1;
  return n;
}
