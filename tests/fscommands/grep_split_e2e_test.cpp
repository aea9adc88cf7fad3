// grep split over the cores, as a user reaches it (the real mw and a
// resident): a tree of hundreds of files with a large file among them, and
// one large file alone (searched in chunks of lines, with lines that cross
// the chunks' nominal borders), give exactly GNU grep's lines in GNU grep's
// order for a pattern whose only literal is one byte long, which the engine
// itself has to find.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/disk_io.h"
#include "support/paths.h"
#include "support/text.h"
#include "tests/cli/mw_process.h"
#include "tests/server/test_server.h"

namespace {

constexpr const char* kShortLiteral = "[A-Z]{3,}_[0-9]+";

// Lines of made-up source text: a name like FOO_12 on some lines, names
// that only nearly match on others (AB_1, Abc_12, SIZE_7x inside a word);
// with returns, some lines end in a carriage return (the engine then runs
// line by line).
std::string SplitTestText(unsigned seed, std::size_t bytes, bool returns = false) {
  static const char* const kWords[] = {"int", "return", "value", "the", "buffer", "of", "size_t", "static", "{", "}",
                                       "AB_1", "Abc_12", "FOO_", "_42", "Q_Q", "MAX_LEN_", "(void)"};
  std::string text;
  unsigned state = seed * 2654435761u + 1;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  while (text.size() < bytes) {
    const unsigned words = 1 + next() % 12;
    for (unsigned w = 0; w < words; ++w) {
      if (w > 0) text += ' ';
      text += kWords[next() % (sizeof kWords / sizeof kWords[0])];
    }
    switch (next() % 997) {
      case 0: text += " KEY_" + std::to_string(next() % 1000); break;  // a whole word
      case 1: text += " MAX_SIZE_7x"; break;                            // not a whole word
      case 2: text += returns ? "\r" : ""; break;
      default: break;
    }
    text += '\n';
  }
  return text;
}

class GrepSplitE2E : public ::testing::Test {
 protected:
  GrepSplitE2E() {
    // 300 small files in 3 folders, and a large one among them.
    for (int i = 0; i < 300; ++i) {
      const std::string rel = "tree/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".c";
      Write(rel, SplitTestText(static_cast<unsigned>(i), 2000 + static_cast<std::size_t>(i) * 37, i % 10 == 0));
    }
    Write("tree/d1/large.c", SplitTestText(1000, 5u * 1024 * 1024));
    // One large file alone: a line of 2 MiB holds a chunk's nominal border,
    // a match stands right after it, the last line has no line feed.
    std::string alone = SplitTestText(2000, 3u * 1024 * 1024);
    alone += std::string(2u * 1024 * 1024, 'a') + " TAIL_\nHEAD_1 after the long line\n";
    alone += SplitTestText(3000, 2u * 1024 * 1024) + "LAST_5 no line feed";
    Write("alone.c", alone);
  }

  void Write(const std::string& rel, const std::string& bytes) {
    const std::string path = JoinPath(world_.work(), rel);
    MakeDirectories(ParentPath(path));
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    if (HasPrefix(rel, "tree/")) treeFiles_.push_back(rel);
  }

  // The selected lines mw writes (its notes and footer go to standard error).
  std::string Mw(std::vector<std::string> words) {
    words.insert(words.begin(), {"grep", "--no-track", "--no-cache"});
    testing_mw::MwRun run = world_.Run(port_, words, testing_mw::Input::kNull, "", 120000);
    EXPECT_TRUE(run.finished) << run.err;
    return run.out;
  }

  // GNU grep in the work folder over the given files in that order, Perl
  // patterns, bytes as bytes.
  std::string Gnu(const std::vector<std::string>& options, const std::vector<std::string>& files) {
    const bool fixed = std::find(options.begin(), options.end(), "-F") != options.end();
    std::vector<std::string> args = {"/usr/bin/env", "LC_ALL=C", "grep", "-a", fixed ? "-F" : "-P"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), files.begin(), files.end());
    return world_.RunArgs(args).out;
  }

  testing_mw::MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  testing_mw::ResidentGuard guard_{port_, world_.conf()};
  std::vector<std::string> treeFiles_;
};

TEST_F(GrepSplitE2E, AShortLiteralRegexGivesGnuGrepsLinesInOrder) {
  // mw lists a tree's files in byte order; GNU grep is given them so.
  std::vector<std::string> sorted = treeFiles_;
  std::sort(sorted.begin(), sorted.end());
  const std::vector<std::vector<std::string>> cases = {
      {"-n", kShortLiteral},
      {"-n", "-w", kShortLiteral},
      {"-c", kShortLiteral},
      {"-c", "-w", kShortLiteral},
      {"-l", "-w", kShortLiteral},
      {"-c", "-v", kShortLiteral},
      {"-o", "-n", "-w", kShortLiteral},
      {"-m", "3", "-n", kShortLiteral},
      {"-n", "-F", "KEY_7"},
  };
  for (const std::vector<std::string>& options : cases) {
    std::vector<std::string> words = options;
    words.push_back("tree");
    EXPECT_EQ(Mw(words), Gnu(options, sorted)) << "tree: " << JoinStrings(options, " ");
    words.back() = "alone.c";
    EXPECT_EQ(Mw(words), Gnu(options, {"alone.c"})) << "alone.c: " << JoinStrings(options, " ");
  }
  // Context after lines found in chunks, its groups apart as GNU grep puts
  // them within one file (not before: the line of 2 MiB would pass the cap).
  const std::vector<std::string> context = {"-n", "-w", "-A", "2", kShortLiteral};
  std::vector<std::string> words = context;
  words.push_back("alone.c");
  EXPECT_EQ(Mw(words), Gnu(context, {"alone.c"}));
}

// A deep tree of many folders whose names sort around "/" (a-b, a.b, a
// folder a, a0), hold spaces, quotes and bytes above 127, with links that
// are never followed and hidden names that are left out: every folder's
// files, and only those, come in byte order of their paths, as from one
// thread.
TEST_F(GrepSplitE2E, ADeepTreeOfOddNamesGivesGnuGrepsLinesInPathOrder) {
  const std::vector<std::string> names = {"a", "a-b", "a.b", "a0", "A", "z z", "q'uote", "\xc3\xa9t\xc3\xa9", "x"};
  std::vector<std::string> listed;
  unsigned seed = 5000;
  // Three levels of nine folders below two tops (1,640 folders), a file
  // beside or inside each of the lowest: names as folders and as files
  // side by side.
  std::vector<std::string> folders = {"deep/one", "deep/two"};
  for (int level = 0; level < 3; ++level) {
    std::vector<std::string> next;
    for (const std::string& folder : folders) {
      for (const std::string& name : names) next.push_back(folder + "/" + name);
    }
    folders = std::move(next);
  }
  for (const std::string& folder : folders) {
    const std::string file = folder + (seed % 2 == 0 ? ".c" : "/f.c");
    Write(file, SplitTestText(seed++, 300));
    listed.push_back(file);
    if (seed % 5 == 0) {
      Write(folder + "/.hidden.c", SplitTestText(seed++, 300));
      Write(folder + "/.dot/inside.c", SplitTestText(seed++, 300));
    }
  }
  const std::string work = world_.work();
  ASSERT_EQ(symlink(JoinPath(work, "deep/one").c_str(), JoinPath(work, "deep/two/loop").c_str()), 0);
  ASSERT_EQ(symlink(JoinPath(work, listed.front()).c_str(), JoinPath(work, "deep/two/link.c").c_str()), 0);
  std::sort(listed.begin(), listed.end());
  const std::vector<std::vector<std::string>> cases = {
      {"-n", kShortLiteral},
      {"-c", "-w", kShortLiteral},
  };
  for (const std::vector<std::string>& options : cases) {
    std::vector<std::string> words = options;
    words.push_back("deep");
    EXPECT_EQ(Mw(words), Gnu(options, listed)) << JoinStrings(options, " ");
  }
  // Every file, each once, in that order.
  EXPECT_EQ(Mw({"-l", "-v", "-F", "no such text", "deep"}), JoinStrings(listed, "\n") + "\n");
}

}  // namespace
