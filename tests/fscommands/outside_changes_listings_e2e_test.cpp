// A listing or search run straight after a change made outside the system
// (a file deleted, renamed or made at a shell) shows the tree as it is on
// disk, though the watcher is still letting the change settle: every verb
// that lists or searches a store, through the real mw against a resident on
// a free loopback port, and the page's list of files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/disk_io.h"
#include "tests/cli/mw_process.h"
#include "tests/server/test_server.h"

namespace {

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

// How an answer of one verb shows a file: live, or not (deleted, or not
// there at all).
using ShowsLive = std::function<bool(const std::string& answer, const std::string& name)>;

bool RowIsLive(const std::string& answer, const std::string& name) {
  return std::regex_search(answer, std::regex("  f  v[0-9]+\t" + name + "\n"));
}

bool NamedOnALine(const std::string& answer, const std::string& name) {
  return std::regex_search(answer, std::regex("(^|\n|/)" + name + "\n"));
}

// The history is newest first: the file's newest line says what it is now.
bool NewestIsNoDelete(const std::string& answer, const std::string& name) {
  const std::string row = "\"path\":\"" + name + "\",\"op\":\"";
  const std::size_t at = answer.find(row);
  return at != std::string::npos && answer.compare(at + row.size(), 6, "delete") != 0;
}

bool PageRowIsLive(const std::string& answer, const std::string& name) {
  return std::regex_search(answer, std::regex("\\{\"key\":\"" + name + "\",\"v\":[0-9]+,\"deleted\":false"));
}

struct ListingVerb {
  const char* tag;
  // The words of the mw run, or empty for the page's list of files.
  std::vector<std::string> words;
  bool searches;  // the case's word follows the words; the untouched file holds no such word
  ShowsLive live;
};

struct OutsideChange {
  const char* tag;
  bool before;  // the file "<case>-old.txt" is there, known to the store, before the change
  // Makes the change; a made file gets `bytes`.
  std::function<void(const std::string& oldPath, const std::string& newPath, const std::string& bytes)> make;
  bool oldAfter;  // what the verb must show right after
  bool newAfter;
};

class ListingsAfterOutsideChanges : public ::testing::Test {
 protected:
  MwRun Line(const std::vector<std::string>& words) {
    const MwRun run = world_.Run(port_, words);
    EXPECT_TRUE(run.finished) << words.front();
    return run;
  }
  std::string Answer(const std::vector<std::string>& words) { return testing_mw::AnswerOf(Line(words)); }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
};

TEST_F(ListingsAfterOutsideChanges, EveryListingShowsTheDiskAsItIs) {
  const std::string root = world_.work() + "/project";
  std::filesystem::create_directories(root);
  ASSERT_TRUE(WriteFileBytes(root + "/keep.txt", "kept\n"));
  const std::string enrolled = Answer({"enroll", root});
  if (enrolled.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(enrolled.rfind("OK: ", 0), 0u) << enrolled;
  world_.SetStartFolder(root);

  // Each case's files hold its own word, which grep looks for.
  const ListingVerb verbs[] = {
      {"dir", {"dir"}, false, RowIsLive},
      {"paths", {"fsstat:paths"}, false, RowIsLive},
      {"grep", {"grep", "-l"}, true, NamedOnALine},
      {"history", {"fsstat:history", "limit=1000"}, false, NewestIsNoDelete},
      {"page", {}, false, PageRowIsLive},
  };
  const OutsideChange changes[] = {
      {"deleted", true,
       [](const std::string& from, const std::string&, const std::string&) { ASSERT_EQ(::unlink(from.c_str()), 0); },
       false, false},
      {"renamed", true,
       [](const std::string& from, const std::string& to, const std::string&) {
         ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0);
       },
       false, true},
      {"made", false,
       [](const std::string&, const std::string& to, const std::string& bytes) {
         ASSERT_TRUE(WriteFileBytes(to, bytes));
       },
       false, true},
  };
  for (const ListingVerb& verb : verbs) {
    for (const OutsideChange& change : changes) {
      const std::string tag = std::string(verb.tag) + "-" + change.tag;
      SCOPED_TRACE(tag);
      const std::string oldName = tag + "-old.txt";
      const std::string newName = tag + "-new.txt";
      const std::string word = "word" + tag;
      if (change.before) {
        ASSERT_TRUE(WriteFileBytes(root + "/" + oldName, word + "\n"));
        // Named, so the store holds it before the change whatever the watcher did.
        ASSERT_EQ(Answer({"fs:cat", oldName}), word + "\n");
      }
      change.make(root + "/" + oldName, root + "/" + newName, word + "\n");
      std::string answer;
      if (verb.words.empty()) {
        answer = testing_server::Request(port_, "GET", "/vc/files?dir=" + root).body;
      } else {
        std::vector<std::string> words = verb.words;
        if (verb.searches) words.push_back(word);
        answer = Answer(words);
      }
      EXPECT_EQ(verb.live(answer, oldName), change.oldAfter) << answer;
      EXPECT_EQ(verb.live(answer, newName), change.newAfter) << answer;
      // A file nobody touched is still listed.
      EXPECT_TRUE(verb.searches || verb.live(answer, "keep.txt")) << answer;
    }
  }
}

}  // namespace
