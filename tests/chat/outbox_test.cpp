// The outbox poller in-process, scans driven by the test's clock: a file is
// taken only once it has kept its size, time and inode for the settle time,
// never through a link, never from a reserved, dot or linked folder; the
// channel header; and the terminal line of the say router.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "chat/channels.h"
#include "chat/chat_mutex.h"
#include "chat/outbox_poller.h"
#include "chat/say_router.h"
#include "chat_workspace.h"

using chat_test::ReadFile;
using chat_test::Workspace;
using chat_test::WriteFile;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSettle{1000};

// The texts of the "chat" records in the channel, oldest first.
std::vector<std::string> ChatTexts(const std::string& channel) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  std::vector<std::string> texts;
  for (const std::string& record : GetOrCreateChannel(channel).history)
    if (record.find("\"kind\":\"chat\"") != std::string::npos)
      texts.push_back(record.substr(record.find("\"text\":\"") + 8, record.rfind('"') - record.find("\"text\":\"") - 8));
  return texts;
}

}  // namespace

TEST(OutboxPoller, TakesSettledRegularFilesOnlyInNameOrder) {
  const std::string bots = Workspace() + "/.Marrowin/bots";
  const std::string outbox = bots + "/filebot/outbox";
  std::filesystem::create_directories(outbox);
  WriteFile(outbox + "/b.txt", "#obx\nsecond\n");
  WriteFile(outbox + "/a.txt", "#obx\nfirst");
  WriteFile(Workspace() + "/secret.txt", "#obx\nplanted");
  ASSERT_EQ(symlink((Workspace() + "/secret.txt").c_str(), (outbox + "/c.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((outbox + "/d.fifo").c_str(), 0600), 0);
  // Folders that are no bot of this workspace.
  for (const char* folder : {"console", ".dot"}) {
    std::filesystem::create_directories(bots + "/" + folder + "/outbox");
    WriteFile(bots + "/" + folder + "/outbox/x.txt", "#obx\nimpostor");
  }
  std::filesystem::create_directories(Workspace() + "/elsewhere/outbox");
  WriteFile(Workspace() + "/elsewhere/outbox/x.txt", "#obx\nthrough a link");
  std::filesystem::create_directory_symlink(Workspace() + "/elsewhere", bots + "/linked");

  OutboxScanner scanner(bots, kSettle);
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(scanner.Scan(t0), 0u);  // first seen
  EXPECT_EQ(scanner.Scan(t0 + kSettle / 2), 0u);
  // b.txt grows: its settle time starts again.
  WriteFile(outbox + "/b.txt", "#obx\nsecond, whole\n");
  EXPECT_EQ(scanner.Scan(t0 + kSettle), 1u);
  EXPECT_EQ(ChatTexts("obx"), std::vector<std::string>{"first"});
  EXPECT_EQ(scanner.Scan(t0 + 2 * kSettle), 1u);
  EXPECT_EQ(ChatTexts("obx"), (std::vector<std::string>{"first", "second, whole"}));
  EXPECT_FALSE(std::filesystem::exists(outbox + "/a.txt"));
  EXPECT_FALSE(std::filesystem::exists(outbox + "/b.txt"));
  EXPECT_EQ(scanner.Scan(t0 + 4 * kSettle), 0u);
  // The link and the FIFO stay; the planted file is untouched.
  EXPECT_TRUE(std::filesystem::is_symlink(outbox + "/c.txt"));
  EXPECT_TRUE(std::filesystem::exists(outbox + "/d.fifo"));
  EXPECT_EQ(ReadFile(Workspace() + "/secret.txt"), "#obx\nplanted");
  EXPECT_TRUE(std::filesystem::exists(Workspace() + "/elsewhere/outbox/x.txt"));
}

// A bot that drops a huge file into its outbox: the line is posted cut, the
// file goes, and the resident does not read the whole of it.
TEST(OutboxPoller, HugeFileIsReadOnlyUpToTheCap) {
  const std::string bots = Workspace() + "/.Marrowin/bots";
  const std::string outbox = bots + "/hugebot/outbox";
  std::filesystem::create_directories(outbox);
  WriteFile(outbox + "/dump.txt", "#huge\nstart of a dump ");
  std::filesystem::resize_file(outbox + "/dump.txt", std::uintmax_t{1} << 30);  // sparse: no disk used
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  OutboxScanner scanner(bots, kSettle);
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(scanner.Scan(t0), 0u);
  EXPECT_EQ(scanner.Scan(t0 + kSettle), 1u);
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";
  EXPECT_FALSE(std::filesystem::exists(outbox + "/dump.txt"));
  const std::vector<std::string> texts = ChatTexts("huge");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("start of a dump ", 0), 0u);
}

TEST(OutboxPoller, ChannelHeader) {
  struct Case {
    std::string content, channel, text;
  } cases[] = {
      {"#dev\r\nline one\r\nline two\r\n", "dev", "line one\r\nline two"},
      {"#dev", "dev", ""},
      {"# note to self\nhi", "", "# note to self\nhi"},
      {"#\nhi\n", "", "#\nhi"},
      {"plain\n\n", "", "plain"},
  };
  for (const Case& c : cases) {
    std::string channel, text;
    SplitOutboxMessage(c.content, channel, text);
    EXPECT_EQ(channel, c.channel) << c.content;
    EXPECT_EQ(text, c.text) << c.content;
  }
}

TEST(SayRouter, ParseTermSend) {
  struct Case {
    std::string text;
    bool ok;
    std::string id, command;
  } cases[] = {
      {"::term.send 7\ndir", true, "7", "dir"},
      {"::term.send  t3 \r\nls -l\nwc\r\n", true, " t3", "ls -l\nwc"},
      {"::term.send 7", false, "", ""},
      {"::term.send \nls", false, "", ""},
      {"::term.send ", false, "", ""},
      {"::term.sendx 7\nls", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string id, command;
    EXPECT_EQ(ParseTermSend(c.text, id, command), c.ok) << c.text;
    EXPECT_EQ(id, c.id) << c.text;
    EXPECT_EQ(command, c.command) << c.text;
  }
}
