// grep over trees of hundreds of disk files, searched by several threads:
// the answer is the one a single thread reading the files in order gives,
// byte for byte — lines in file order, notes where their file stands, a
// large file among small ones, the 96 KiB cap and the limit of lines too
// complex cutting at the same line and file, -q and -l, whether the files
// are listed first or searched while a folder is walked; and the files of an
// enrolled store, searched from RAM by several threads too.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/fscommands/grep_fixture.h"
#include "vcstore/store.h"

namespace {

constexpr int kFolders = 6;
constexpr int kPerFolder = 100;

class GrepThreadsTest : public GrepFixture {
 protected:
  // "dK/fNNN.txt" in byte order, the order grep lists them.
  static std::string Name(int folder, int file) {
    char name[32];
    std::snprintf(name, sizeof name, "d%d/f%03d.txt", folder, file);
    return name;
  }

  // Writes every file of the tree, file i holding content(i).
  void Tree(const std::function<std::string(int)>& content) {
    for (int folder = 0; folder < kFolders; ++folder) {
      MakeDirectories(At("d" + std::to_string(folder)));
      for (int file = 0; file < kPerFolder; ++file) {
        WriteFileBytes(At(Name(folder, file)), content(folder * kPerFolder + file));
      }
    }
  }
};

TEST_F(GrepThreadsTest, AManyFileTreeAnswersAsOneThreadInFileOrder) {
  // Every third file holds two hits; file 250 is too large for a search
  // thread's buffer and holds the last hit past 17 MB; file 400 is a FIFO.
  auto content = [](int i) {
    std::string text = "line of file " + std::to_string(i) + "\n";
    if (i % 3 == 0) text += "needle " + std::to_string(i) + "\nplain\nneedle again " + std::to_string(i) + "\n";
    return text;
  };
  Tree(content);
  std::string big;
  while (big.size() < 17u * 1024 * 1024) big += "filler text without the word we look for, padded to a line\n";
  big += "needle in the large file\n";
  WriteFileBytes(At(Name(2, 50)), big);
  ASSERT_EQ(unlink(At(Name(4, 0)).c_str()), 0);
  ASSERT_EQ(mkfifo(At(Name(4, 0)).c_str(), 0600), 0);

  // The folders named one by one (their files listed first), and the tree
  // as one folder (its files searched while its walk goes on).
  const std::pair<const char*, std::string> scopes[] = {{"d0 d1 d2 d3 d4 d5", ""}, {".", "./"}};
  for (const auto& [roots, shown] : scopes) {
    std::string lines, counts, listed;
    int matching = 0, files = 0;
    const std::int64_t bigLines = std::count(big.begin(), big.end(), '\n');
    for (int i = 0; i < kFolders * kPerFolder; ++i) {
      const std::string name = shown + Name(i / kPerFolder, i % kPerFolder);
      if (i == 400) continue;  // its note follows the output
      int hits = 0;
      if (i == 250) {
        lines += name + ":" + std::to_string(bigLines) + ":needle in the large file\n";
        hits = 1;
      } else if (i % 3 == 0) {
        lines += name + ":2:needle " + std::to_string(i) + "\n" + name + ":4:needle again " + std::to_string(i) + "\n";
        hits = 2;
      }
      counts += name + ":" + std::to_string(hits) + "\n";
      if (hits > 0) listed += name + "\n";
      matching += hits;
      files += hits > 0;
    }
    const std::string note = "grep: " + shown + "d4/f000.txt: not a regular file, skipped\n";
    const std::string footer = "-- " + std::to_string(matching) + " matching line(s) in " + std::to_string(files) +
                               " file(s); searched 599: 0 store-cached, 0 grep-cached, 599 disk";
    const std::string options = "--no-cache --no-track ";
    std::string answer = Grep(options + "-n needle " + roots);
    EXPECT_EQ(Body(answer), lines + note) << roots;
    EXPECT_EQ(Footer(answer), footer) << roots;
    answer = Grep(options + "-c needle " + roots);
    EXPECT_EQ(Body(answer), counts + note) << roots;
    EXPECT_EQ(Body(Grep(options + "-l needle " + roots)), listed + note) << roots;
    // The cache on: the same answer, cold and warm.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(Body(Grep("--cache --no-track -c needle " + std::string(roots))), counts + note) << roots;
    }
    EXPECT_EQ(Grep(options + "-q 'needle 597' " + roots), "OK: match") << roots;
    EXPECT_EQ(Grep(options + "-q -s 'needle 598' " + roots), "OK: no match") << roots;
  }
}

TEST_F(GrepThreadsTest, AnEnrolledTreeOfManyFilesAnswersFromRamInFileOrder) {
  // The store's bytes, not the disk's; every fiftieth file deleted from the
  // store; a file of the store larger than a search thread's buffer.
  VcStore& store = Enroll(At("proj"));
  std::string lines, counts;
  int matching = 0, files = 0, searched = 0;
  std::string big;
  while (big.size() < 17u * 1024 * 1024) big += "filler text without the word we look for, padded to a line\n";
  big += "needle in the large file\n";
  const std::int64_t bigLines = std::count(big.begin(), big.end(), '\n');
  for (int i = 0; i < kFolders * kPerFolder; ++i) {
    const std::string name = Name(i / kPerFolder, i % kPerFolder);
    std::string text = "line of file " + std::to_string(i) + "\n";
    if (i % 3 == 0) text += "needle " + std::to_string(i) + "\nplain\nneedle again " + std::to_string(i) + "\n";
    Create(name, i == 250 ? big : text, &store);
    WriteFileBytes(JoinPath(At("proj"), name), "needle on disk\n");
    if (i % 50 == 7) {
      std::lock_guard<std::recursive_mutex> hold(store.lock);
      ASSERT_TRUE(store.TombstoneFile(store.FindFile(name)));
      continue;
    }
    ++searched;
    int hits = 0;
    if (i == 250) {
      lines += "proj/" + name + ":" + std::to_string(bigLines) + ":needle in the large file\n";
      hits = 1;
    } else if (i % 3 == 0) {
      lines += "proj/" + name + ":2:needle " + std::to_string(i) + "\nproj/" + name + ":4:needle again " +
               std::to_string(i) + "\n";
      hits = 2;
    }
    counts += "proj/" + name + ":" + std::to_string(hits) + "\n";
    matching += hits;
    files += hits > 0;
  }
  const std::string answer = Grep("--no-track -n needle proj");
  EXPECT_EQ(Body(answer), lines);
  EXPECT_EQ(Footer(answer), "-- " + std::to_string(matching) + " matching line(s) in " + std::to_string(files) +
                                " file(s); searched " + std::to_string(searched) + ": " + std::to_string(searched) +
                                " store-cached, 0 grep-cached, 0 disk");
  EXPECT_EQ(Body(Grep("--no-track -c needle proj")), counts);
}

TEST_F(GrepThreadsTest, TheCapAndTheLimitStopAtTheSameFileAsOneThread) {
  // Forty hits of forty bytes a file: the cap falls in file 61.
  Tree([](int i) {
    std::string text;
    for (int line = 0; line < 40; ++line) text += "match " + std::to_string(i * 100 + line) + " padded to forty bytes..\n";
    return text;
  });
  // The folders named one by one (their files listed first), and the tree
  // as one folder (searched while walked; its names are two bytes longer).
  const std::pair<const char*, std::string> scopes[] = {{"d0 d1 d2 d3 d4 d5", ""}, {".", "./"}};
  for (const auto& [roots, shown] : scopes) {
    std::string expected;
    int files = 0;
    std::int64_t matching = 0;
    for (int i = 0; i < kFolders * kPerFolder && expected.size() <= 98'304; ++i) {
      ++files;
      matching += 40;
      for (int line = 0; line < 40; ++line) {
        if (expected.size() > 98'304) break;
        expected += shown + Name(i / kPerFolder, i % kPerFolder) + ":match " + std::to_string(i * 100 + line) +
                    " padded to forty bytes..\n";
      }
    }
    const std::string answer = Grep("--no-cache --no-track match " + std::string(roots));
    EXPECT_EQ(Body(answer), expected + "[output truncated at 96KB -- narrow the pattern, or use -l / -c]\n") << roots;
    EXPECT_EQ(Footer(answer), "-- " + std::to_string(matching) + " matching line(s) in " + std::to_string(files) +
                                  " file(s); searched " + std::to_string(files) +
                                  ": 0 store-cached, 0 grep-cached, " + std::to_string(files) +
                                  " disk (partial counts: the search stopped early)")
        << roots;
  }

  // One line too complex a file: the search stops after the hundredth file,
  // with a note for each of them in order.
  Tree([](int i) { return i == 150 ? std::string("aac\n") : std::string(5000, 'a') + "\n"; });
  std::string notes;
  for (int i = 0; i < 100; ++i) {
    notes += "grep: " + Name(i / kPerFolder, i % kPerFolder) + ": pattern too complex on line 1, skipped\n";
  }
  const std::string limited = Grep("--no-cache --no-track -l '(a|aa)*[bc]' d0 d1 d2 d3 d4 d5");
  EXPECT_EQ(Body(limited), notes + "grep: search stopped after 100 lines too complex for the pattern\n");
  EXPECT_EQ(Footer(limited), "-- 0 matching line(s) in 0 file(s); searched 100: 0 store-cached, 0 grep-cached, "
                             "100 disk (partial counts: the search stopped early)");
}

}  // namespace

TEST_F(GrepThreadsTest, ALargeFileInChunksNotesALineTooComplexAsOneThread) {
  // A file searched in chunks, a line too complex in its middle and matches
  // around it: the note names that line, the lines are the file's.
  std::string big;
  std::int64_t line = 0;
  std::string expected;
  while (big.size() < 6u * 1024 * 1024) {
    ++line;
    if (line % 5000 == 0) {
      big += "xyz c\n";
      expected += std::to_string(line) + ":xyz c\n";
    } else {
      big += "plain text without the letter after the w, line " + std::to_string(line) + "\n";
    }
    if (line == 40000) {
      big += std::string(5000, 'a') + "\n";
      ++line;
    }
  }
  Files({{"big.txt", big}});
  const std::string answer = Grep("--no-cache --no-track -n '(a|aa)*[bc]' big.txt");
  EXPECT_EQ(Body(answer), expected + "grep: big.txt: pattern too complex on line 40001, skipped\n");
  EXPECT_EQ(Footer(answer), "-- " + std::to_string(line / 5000) +
                                " matching line(s) in 1 file(s); searched 1: 0 store-cached, 0 grep-cached, 1 disk");
}
