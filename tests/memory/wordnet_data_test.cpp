// The thesaurus data file: the generator's output for a WordNet excerpt,
// the reader's checks and lookup edge cases, where the file is looked for,
// and the generated file of the real WordNet against what `wn` prints.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "memory/wordnet_data.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/roots.h"
#include "tests/memory/thesaurus_fixture.h"
#include "tests/platform/temp_folder.h"

namespace {

using testing_thesaurus::BuildDataFile;
using testing_thesaurus::FileEntry;

struct Answer {
  std::vector<std::string> sem, them;
  bool operator==(const Answer&) const = default;
};

Answer Look(const WordNetData& data, const std::string& word) {
  Answer answer;
  data.Lookup(word, answer.sem, answer.them);
  return answer;
}

TEST(WordNetDataTest, TheGeneratedExcerptListsSynonymsThenPointerTargets) {
  testing_files::TempFolder folder;
  ASSERT_TRUE(testing_thesaurus::GenerateFixture(folder / "wordnet-1.dat"));
  const WordNetData data(folder / "wordnet-1.dat");
  ASSERT_TRUE(data.loaded());
  EXPECT_EQ(data.title().rfind("WordNet 3.0\nWordNet Release 3.0 (test excerpt)\n", 0), 0u) << data.title();
  // Multi-word lemmas are never headwords.
  EXPECT_EQ(data.entryCount(), 9u);
  const struct {
    const char* word;
    Answer answer;
  } cases[] = {
      // Noun and verb senses; lemmas lower-cased, underscores as blanks.
      {"dog", {{"domestic dog"}, {"canine", "canis", "puppy", "pup", "chase"}}},
      {"puppy", {{"pup"}, {"dog", "domestic dog"}}},
      {"ab", {{"abc", "a b"}, {}}},
      {"abc", {{"ab", "a b"}, {}}},
      {"chase", {{}, {}}},
      {"domestic", {{}, {}}},
      {"a_b", {{}, {}}},
  };
  for (const auto& row : cases) EXPECT_EQ(Look(data, row.word), row.answer) << row.word;
}

TEST(WordNetDataTest, LookupsAnswerOnlyExactLowerCaseHeadwordsFromBytesAndFromTheFile) {
  const std::string bytes = BuildDataFile({
      {"Ab", 1, {"upper"}},  // unreachable: only a-z 0-9 are looked up
      {"ab", 1, {"x", "y"}},
      {"abc", 0, {"t1", "", "t2"}},
      {"abd", 5, {"s1", "s2"}},
      {"b-c", 1, {"hyphen"}},
  });
  testing_files::TempFolder folder;
  ASSERT_TRUE(WriteFileBytes(folder / "wordnet-1.dat", bytes));
  // In memory, and read from the file at each lookup.
  const WordNetData inMemory = WordNetData::FromBytes(bytes), fromFile(folder / "wordnet-1.dat");
  ASSERT_TRUE(inMemory.loaded());
  ASSERT_TRUE(fromFile.loaded());
  const struct {
    const char* word;
    Answer answer;
  } cases[] = {
      {"ab", {{"x"}, {"y"}}},
      {"abc", {{}, {"t1", "", "t2"}}},  // SEM count 0; an empty related word kept
      {"abd", {{"s1", "s2"}, {}}},      // SEM count above the related count
      {"a", {{}, {}}},
      {"abcd", {{}, {}}},
      {"Ab", {{}, {}}},
      {"b-c", {{}, {}}},
      {"a b", {{}, {}}},
      {"", {{}, {}}},
      {std::string(256, 'a').c_str(), {{}, {}}},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(Look(inMemory, row.word), row.answer) << row.word;
    EXPECT_EQ(Look(fromFile, row.word), row.answer) << row.word;
  }
  // The file cut short in place after it was checked, inside the list of
  // "abd": what is left of it, nothing made up.
  const std::size_t s2 = bytes.find(std::string("s1\0s2", 5));
  ASSERT_NE(s2, std::string::npos);
  std::filesystem::resize_file(folder / "wordnet-1.dat", s2 + 4);
  EXPECT_EQ(Look(fromFile, "abd"), (Answer{{"s1", "s"}, {}}));
  EXPECT_EQ(Look(fromFile, "ab"), (Answer{{"x"}, {"y"}}));
}

TEST(WordNetDataTest, DamagedFilesLoadNothingAndARunawayListIsCutAtThePoolEnd) {
  const std::string good = BuildDataFile({{"ab", 1, {"x"}}});
  auto with = [&](std::size_t at, std::uint32_t value) {
    std::string bytes = good;
    testing_thesaurus::PutU32(bytes, at, value);
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
  } rejected[] = {
      {"short", good.substr(0, 39)},
      {"magic", "MRWROGEU" + good.substr(8)},
      {"version", with(8, 1)},
      {"entry table past the end", with(20, 1000)},
      {"pool past the end", with(32, 100000)},
      {"headword past the pool", with(40, 100000)},
  };
  for (const auto& row : rejected) {
    const WordNetData data = WordNetData::FromBytes(row.bytes);
    EXPECT_FALSE(data.loaded()) << row.name;
    EXPECT_EQ(Look(data, "ab"), Answer()) << row.name;
  }

  const WordNetData empty = WordNetData::FromBytes(BuildDataFile({}, "").substr(0, 40));
  EXPECT_TRUE(empty.loaded());
  EXPECT_EQ(Look(empty, "ab"), Answer());

  // A related count far beyond the pool: the words up to the end, the last
  // one without its NUL.
  std::string runaway = BuildDataFile({{"ab", 1, {"x", "yz"}}});
  runaway[46] = char(0xff);
  runaway.pop_back();
  testing_thesaurus::PutU32(runaway, 32, std::uint32_t(runaway.size() - 52));  // after the header and one entry
  const WordNetData cut = WordNetData::FromBytes(runaway);
  ASSERT_TRUE(cut.loaded());
  EXPECT_EQ(Look(cut, "ab"), (Answer{{"x"}, {"yz"}}));
  EXPECT_FALSE(WordNetData("").loaded());

  // A FIFO at the path is not read: opening it would wait for a writer.
  testing_files::TempFolder folder;
  ASSERT_EQ(::mkfifo((folder / "wordnet-1.dat").c_str(), 0600), 0);
  EXPECT_FALSE(WordNetData(folder / "wordnet-1.dat").loaded());
}

// The file is checked in one forward sweep when it is laid out in order,
// and read whole otherwise: either way it must load exactly what the same
// bytes load in memory, lists across the sweep's blocks included.
TEST(WordNetDataTest, AFileLoadsWhatItsBytesLoadWhateverItsLayout) {
  std::vector<FileEntry> many;
  for (int i = 0; i < 3000; ++i) {
    FileEntry entry{"w" + std::to_string(100000 + i), std::uint8_t(i % 7), {}};
    for (int r = 0; r < i % 40; ++r) entry.related.push_back("related" + std::to_string(r * 7919 + i));
    many.push_back(entry);
  }
  const std::string large = BuildDataFile(many, std::string(70000, 't'));  // the first headword past a block
  const std::string small = BuildDataFile({{"ab", 1, {"x", "y"}}, {"ac", 0, {"z"}}, {"ad", 2, {"p", "q", "r"}}});
  auto with = [](std::string bytes, std::size_t at, std::uint32_t value) {
    testing_thesaurus::PutU32(bytes, at, value);
    return bytes;
  };
  const std::uint32_t acHeadword = std::uint32_t(small.find("ac", 40 + 36) - (40 + 36));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"in order, many blocks", large},
      {"in order, small", small},
      {"a headword far behind the sweep", with(large, 40 + 12 * 2000, 1)},  // read from the title
      {"a headword before the last list", with(small, 52, 0)},     // "ac" read from the title
      {"a list before its headword", with(small, 60, acHeadword - 4)},
      {"lists overlapping", with(small, 72, acHeadword + 2)},      // "ad" lists from "ac"'s list on
      {"a list past the pool", with(small, 60, 100000)},
      {"a runaway list", [&] {
         std::string bytes = small;
         bytes[64 + 6] = char(0xff);  // "ad" names 255 words: the pool's end cuts it
         return bytes;
       }()},
      {"the title past the pool", with(small, 16, 100000)},
      {"a headword past the pool", with(small, 64, 100000)},
      {"the table past the end", with(small, 20, 1000)},
      {"the pool past the end", with(small, 32, 100000)},
      {"short", small.substr(0, 39)},
      {"no entries", BuildDataFile({}, "")},
  };
  testing_files::TempFolder folder;
  for (const auto& row : cases) {
    ASSERT_TRUE(WriteFileBytes(folder / "wordnet-1.dat", row.bytes));
    const WordNetData inMemory = WordNetData::FromBytes(row.bytes), fromFile(folder / "wordnet-1.dat");
    ASSERT_EQ(fromFile.loaded(), inMemory.loaded()) << row.name;
    EXPECT_EQ(fromFile.entryCount(), inMemory.entryCount()) << row.name;
    EXPECT_EQ(fromFile.title(), inMemory.title()) << row.name;
    std::vector<std::string> words = {"ab", "ac", "ad"};
    for (const FileEntry& entry : many) words.push_back(entry.headword);
    for (const std::string& word : words) {
      ASSERT_EQ(Look(fromFile, word), Look(inMemory, word)) << row.name << ": " << word;
    }
  }
  ASSERT_TRUE(WriteFileBytes(folder / "wordnet-1.dat", large));
  const Answer last = Look(WordNetData(folder / "wordnet-1.dat"), "w102999");
  EXPECT_EQ(last.sem.size(), 3u);
  EXPECT_EQ(last.them.size(), 36u);
  EXPECT_EQ(last.them.back(), "related" + std::to_string(38 * 7919 + 2999));
}

TEST(WordNetDataTest, TheDataRootCopyWinsElseTheExecutablesFolderIsNamed) {
  testing_files::TempFolder root;
  SetDataRootOverride(root.path());
  EXPECT_EQ(WordNetPath(), ExeDirectory() + "/_roget/wordnet-1.dat");
  ASSERT_TRUE(MakeDirectories(root / "_roget"));
  ASSERT_TRUE(platform::WriteWholeFile(root / "_roget/wordnet-1.dat", ""));
  EXPECT_EQ(WordNetPath(), root / "_roget/wordnet-1.dat");
  SetDataRootOverride("");
}

// The one-word synonyms `wn` prints for each sense of a noun.
std::set<std::string> WnSynonyms(const std::string& noun) {
  std::set<std::string> words;
  FILE* pipe = ::popen(("wn " + noun + " -synsn 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return words;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  std::istringstream lines(out);
  bool afterSense = false;
  for (std::string line; std::getline(lines, line);) {
    if (afterSense) {
      std::istringstream items(line);
      for (std::string item; std::getline(items, item, ',');) {
        item.erase(0, item.find_first_not_of(' '));
        if (item.empty() || item.find(' ') != std::string::npos) continue;
        for (char& c : item) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (item != noun) words.insert(item);
      }
    }
    afterSense = line.rfind("Sense ", 0) == 0;
  }
  return words;
}

TEST(WordNetDataTest, TheGeneratedWordNetHoldsTheSynonymsWnPrints) {
  const std::string data = std::string(MW_BINARY).substr(0, std::string(MW_BINARY).rfind('/')) + "/_roget/wordnet-1.dat";
  if (!PathExists(data) || !PathExists("/usr/bin/wn")) GTEST_SKIP() << "no WordNet data or wn on this machine";
  const WordNetData wordnet(data);
  ASSERT_TRUE(wordnet.loaded());
  EXPECT_GT(wordnet.entryCount(), 70000u);
  std::size_t checked = 0;
  for (const char* noun : {"dog", "car", "house", "happiness", "computer", "tree", "river", "music", "bank", "light"}) {
    const std::set<std::string> expected = WnSynonyms(noun);
    checked += expected.size();
    Answer answer = Look(wordnet, noun);
    const std::set<std::string> sem(answer.sem.begin(), answer.sem.end());
    for (const std::string& word : expected) EXPECT_TRUE(sem.count(word)) << noun << " lacks " << word;
  }
  EXPECT_GT(checked, 20u);  // wn answered
}

}  // namespace
