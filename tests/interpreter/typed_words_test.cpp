// A quoted word is one word, read back as the front door writes it; and the
// front door's copy of the translator's verb words agrees with the rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "interpreter/plain_request_words.h"
#include "interpreter/translator.h"
#include "interpreter/typed_words.h"

TEST(TypedWords, AQuotedWordIsOneWord) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"rm \"x.md backup\"", {"rm", "x.md backup"}},
      {"  a\t\"b  c\"  d ", {"a", "b  c", "d"}},
      {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
      {"\"\"", {""}},
      {"\"a\\x09b\" \"c\\\\d\"", {"a\\x09b", "c\\\\d"}},  // listing escapes pass through
      {"don't.md \"it's\"", {"don't.md", "it's"}},
      {"\"unclosed name", {"\"unclosed", "name"}},        // no closing quote: ordinary bytes
      {"\"a\"b c", {"\"a\"b", "c"}},                       // a quote that closes before no blank
      {"x\"y z\"", {"x\"y", "z\""}},                       // a quote inside a word opens nothing
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(TypedWordTexts(line), words) << line;
}

TEST(TypedWords, WhatTheDoorWritesReadsBackAsTheSameWord) {
  for (const std::string word : {"plain.md", "a b", "t\tb", "say \"hi\"", "", " ", "\"", "a\\\"b", "back\\slash"}) {
    const std::vector<std::string> read = TypedWordTexts("rm " + TypedWordText(word) + " next");
    ASSERT_EQ(read.size(), 3u) << word;
    EXPECT_EQ(read[1], word);
  }
}

TEST(TypedWords, TheFrontDoorKnowsEveryVerbOfTheTranslator) {
  std::vector<std::string> rows = TranslatorVerbWords();
  std::vector<std::string> door = PlainRequestVerbWords();
  std::sort(rows.begin(), rows.end());
  std::sort(door.begin(), door.end());
  EXPECT_EQ(rows, door);
}
