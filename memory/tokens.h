// The two small vocabularies of the memory store: the tokenizer that turns a
// memo text into keywords, and the seventeen memo kinds that classify a memo.
// Plus the list helpers the store merges word lists with. All pure; the
// tables are built once, thread-safely, on first use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The tokens of the text, each once, in order of first occurrence: runs of
// a-z and 0-9 (A-Z lower-cased; "." kept inside a token when a letter or
// digit follows it), 2 to 255 bytes, stop words left out. A run longer than
// 255 bytes is dropped whole.
std::vector<std::string> StripToTokens(const std::string& text);

struct MemoKind {
  const char* name;
  std::uint32_t bit;
};

// The seventeen kinds in the order they are listed to users.
const std::vector<MemoKind>& MemoKindTable();

// Bit 31 of a record's kind word marks a stored vector; it is not a kind.
constexpr std::uint32_t kVectorFlag = 0x80000000u;
constexpr std::uint32_t kAllKindBits = 0x1FFFFu;

// The OR of the bits of every kind named in the text (words are runs of
// ASCII letters, matched lower-cased). The first word that names no kind is
// written to *unknown when it is given and still empty.
std::uint32_t ParseMemoProperties(const std::string& props, std::string* unknown = nullptr);

// The names of the set kind bits in table order joined with "|"; "" when
// none is set.
std::string MemoKindsText(std::uint32_t bits);
// As shown in brackets: MemoKindsText without bit 31, or "untyped".
std::string MemoKindsShown(std::uint32_t bits);

// Appends the word when it is not empty and not already in the list.
void PushUniqueNonEmpty(std::vector<std::string>& list, const std::string& word);
// Appends each word of other not yet in list, in other's order.
void MergeUnique(std::vector<std::string>& list, const std::vector<std::string>& other);

// The default knowledge-pool loadout: the one context "Marrowin-wiki".
std::vector<std::string> DefaultContextList();

// A context or keyword list: "name", "{name}" or "{a, b}" — braces dropped,
// split at commas, pieces trimmed, empty pieces left out.
std::vector<std::string> ParseContextList(const std::string& text);
