// The byte form of one memo record, as it stands in a context's arena and,
// after the four-byte magic "MRW2", in its journal "data.mem". All integers
// are unsigned 32-bit little-endian, with no padding:
//   kind | textLen text | topicLen topic | keywordCount (len bytes)... |
//   [dim components...]   (the vector only when bit 31 of kind is set)
// The older layout (no magic) has no kind word and no vector. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kJournalMagic[] = "MRW2";
inline constexpr std::size_t kJournalMagicSize = 4;

// One record read in place: the views point into the bytes it was parsed
// from and live as long as they do.
struct RecordView {
  std::uint32_t kind = 0;
  std::string_view text;
  std::string_view topic;
  std::vector<std::string_view> keywords;
  std::uint32_t dim = 0;              // components, when bit 31 of kind is set
  const char* components = nullptr;   // 4 x dim bytes of little-endian floats
  std::uint64_t length = 0;           // bytes the record takes
};

// Reads the record at offset when every field lies inside size (each length
// or count word needs 4 bytes, each length no more than what remains after
// it); false at the first field that does not fit. `legacy` reads the old
// three-field layout (kind 0, no vector).
bool ParseRecord(const char* data, std::uint64_t size, std::uint64_t offset, RecordView& out, bool legacy = false);

// The record's bytes; a vector is written only when it has components (and
// then bit 31 of kind is set here).
std::string EncodeRecord(std::uint32_t kind, const std::string& text, const std::string& topic,
                         const std::vector<std::string>& keywords, const std::vector<float>& vector);

std::uint32_t ReadU32(const char* at);
std::vector<float> ReadComponents(const char* at, std::uint32_t dim);
