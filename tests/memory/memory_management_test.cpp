// The coaching loop driven in process with an injected clock: the lock and
// sender stand-ins record every direct message. The enrolled map lives for
// the process, so each test uses bot names of its own; the workspace (with a
// list already on disk) is made before anything reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "memory/memory_management.h"
#include "support/disk_io.h"
#include "support/roots.h"
#include "tests/platform/temp_folder.h"

namespace {

std::mutex fakeChatLock;
std::vector<std::pair<std::string, std::string>>& Sent() {
  static auto* sent = new std::vector<std::pair<std::string, std::string>>();
  return *sent;
}
std::int64_t fakeNow = 1700000000000;

class MemMgmt : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Kept for the process, which ctest runs for one test; removed at exit.
    static testing_files::TempFolder folder;
    SetDataRootOverride(folder.path());
    MakeDirectories(folder.path() + "/.Marrowin");
    // A list written by an earlier run: trailing CR and blanks go, leading
    // blanks stay, empty lines are skipped.
    WriteFileBytes(ListPath(), "seeded\r\n\r\n  spaced \r\n");
    InstallMemMgmtChat(fakeChatLock, [](const std::string& bot, const std::string& text) {
      Sent().emplace_back(bot, text);
    });
    // The background watcher must never pass during a test: the tests pass.
    SetMemMgmtClock({[] { return fakeNow; }, std::chrono::hours(24)});
  }
  static std::string ListPath() { return WorkspaceRoot() + "/.Marrowin/memmgmt.cfg"; }

  // The texts sent to one bot since the last call, and forget them.
  static std::vector<std::string> Take(const std::string& bot) {
    std::vector<std::string> texts;
    std::vector<std::pair<std::string, std::string>> rest;
    for (auto& [to, text] : Sent()) (to == bot ? texts.push_back(text) : rest.push_back({to, text}));
    Sent() = rest;
    return texts;
  }
  static bool Reply(const std::string& bot, const std::string& line) {
    std::lock_guard<std::mutex> hold(fakeChatLock);
    return HandleMemMgmtReply(bot, line);
  }
  static void Enrol(const std::string& bot) {
    std::lock_guard<std::mutex> hold(fakeChatLock);
    EnrollMemoryManagement(bot);
  }
  static std::string First(const std::vector<std::string>& texts) { return texts.empty() ? "<none>" : texts[0]; }
};

TEST_F(MemMgmt, EnrolPhrasesMatchWholeLinesInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"enroll memory_management", true},         {"ENROLL Memory_Management", true},
      {"mw enroll memory_management", true},      {"mw.exe enroll memory_management", true},
      {"MW.EXE ENROLL MEMORY MANAGEMENT", true},  {"enroll memory management", false},
      {"mw enroll memory management", false},     {"enroll  memory_management", false},
      {" enroll memory_management", false},       {"please enroll memory_management", false},
      {"", false},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(IsMemMgmtEnrolPhrase(line), expected) << line;
}

TEST_F(MemMgmt, EnrollingTwiceSendsTwiceWritesOnceAndKeepsTheState) {
  Enrol("ada");
  EXPECT_EQ(Take("ada").size(), 1u);
  RunMemMgmtWatcherPass();
  EXPECT_EQ(Take("ada"), std::vector<std::string>{"MEMCHECK (mw memory management): reply with your current "
                                                 "context usage as exactly:  context: NN%"});
  const std::string list = [] {
    std::string bytes;
    ReadFileBytes(ListPath(), bytes);
    return bytes;
  }();
  EXPECT_NE(list.find("ada\r\n"), std::string::npos);
  EXPECT_NE(list.find("  spaced\r\n"), std::string::npos) << "the earlier list is kept";
  Enrol("forged\r\nadmin");
  EXPECT_EQ(Take("forged\r\nadmin").size(), 1u) << "enrolled in RAM";
  std::string after;
  ReadFileBytes(ListPath(), after);
  EXPECT_EQ(after, list) << "a name with a line break is not written";
  RemoveFile(ListPath());
  Enrol("ada");
  EXPECT_EQ(First(Take("ada")).rfind("mw memory management: ENROLLED.", 0), 0u);
  EXPECT_FALSE(PathExists(ListPath())) << "an enrolled bot is not written again";
  // Still waiting for its MEMCHECK answer: the second enrolment kept it.
  EXPECT_TRUE(Reply("ada", "context: 3%"));
  WriteFileBytes(ListPath(), list);
}

TEST_F(MemMgmt, AHighReadingWalksThroughDrillCompactAndReminder) {
  Enrol("bea");
  Take("bea");
  EXPECT_FALSE(Reply("bea", "context: 42%")) << "no check was sent yet";
  RunMemMgmtWatcherPass();
  Take("bea");
  EXPECT_FALSE(Reply("bea", "Context: 42%")) << "the search is case-sensitive";
  EXPECT_FALSE(Reply("bea", "busy"));
  EXPECT_TRUE(Reply("bea", "I am at context: 42%"));
  EXPECT_EQ(First(Take("bea")).rfind("mw memory management \xE2\x80\x94 your context is filling.", 0), 0u);
  EXPECT_FALSE(Reply("bea", "Memory Ready ")) << "only the exact line answers the drill";
  EXPECT_TRUE(Reply("bea", "Memory Ready"));
  EXPECT_EQ(First(Take("bea")).rfind("/compact Preserve all relevant data.", 0), 0u);
  EXPECT_FALSE(Reply("bea", "compacted")) << "the line after the compact instruction is not taken";
  EXPECT_EQ(First(Take("bea")).rfind("mw memory management: your wad has been optimized.", 0), 0u);
  // Idle for half an hour from now.
  fakeNow += 1800000 - 1;
  RunMemMgmtWatcherPass();
  EXPECT_TRUE(Take("bea").empty());
  fakeNow += 1;
  RunMemMgmtWatcherPass();
  EXPECT_EQ(Take("bea").size(), 1u);
  EXPECT_TRUE(Reply("bea", "context:   +24"));
  EXPECT_TRUE(Take("bea").empty()) << "below 25 nothing is sent";
}

TEST_F(MemMgmt, SilentBotsCycleAndReadingsParseLikeNumbers) {
  Enrol("cid");
  RunMemMgmtWatcherPass();
  Take("cid");
  fakeNow += 240000;
  RunMemMgmtWatcherPass();
  EXPECT_TRUE(Reply("cid", "context: 9%")) << "exactly four minutes is not yet silence";
  RunMemMgmtWatcherPass();
  fakeNow += 1800000;
  RunMemMgmtWatcherPass();
  Take("cid");
  fakeNow += 240001;
  RunMemMgmtWatcherPass();  // silent: back to idle, asked again two minutes later
  fakeNow += 119999;
  RunMemMgmtWatcherPass();
  EXPECT_TRUE(Take("cid").empty());
  fakeNow += 1;
  RunMemMgmtWatcherPass();
  EXPECT_EQ(Take("cid").size(), 1u);
  // A reading with no digits is 0; a huge one saturates; a sign is read.
  const std::pair<const char*, bool> readings[] = {{"context: -80%", false},
                                                   {"context: 99999999999999999999999%", true}};
  for (const auto& [line, drill] : readings) {
    EXPECT_TRUE(Reply("cid", line));
    EXPECT_EQ(Take("cid").size(), drill ? 1u : 0u) << line;
    fakeNow += drill ? 600001 : 1800000;
    RunMemMgmtWatcherPass();  // a stuck drill returns to idle after ten minutes
    if (drill) {
      fakeNow += 300000;
      RunMemMgmtWatcherPass();
    }
    EXPECT_EQ(Take("cid").size(), 1u) << "asked again after " << line;
  }
}

TEST_F(MemMgmt, BotsFromTheListAreCheckedOnceTheWatcherRuns) {
  Enrol("dee");
  Take("dee");
  RunMemMgmtWatcherPass();
  // Checked at the first pass of this process, whichever test ran it.
  EXPECT_FALSE(Take("seeded").empty());
  EXPECT_FALSE(Take("  spaced").empty());
  EXPECT_FALSE(Reply("stranger", "context: 90%"));
}

}  // namespace
