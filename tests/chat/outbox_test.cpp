// The outbox poller in-process, scans driven by the test's clock: a file is
// taken only once it has kept its size, time and inode for the settle time
// (also when the scan spends a while posting the files before it), never
// through a link, never from a reserved, dot or linked folder; the channel
// header; and the terminal line of the say router.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "chat/channels.h"
#include "chat/outbox_poller.h"
#include "chat/say_router.h"
#include "chat_workspace.h"
#include "support/chat_mutex.h"

using chat_test::ReadFile;
using chat_test::Workspace;
using chat_test::WriteFile;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSettle{1000};

// The scanner's clock, moved only by the test (also while a scan runs on
// another thread).
class TestClock {
 public:
  void Set(Clock::duration sinceStart) { offset_ = sinceStart.count(); }
  OutboxScanner::Clock Reader() {
    return [this] { return start_ + Clock::duration(offset_.load()); };
  }

 private:
  const Clock::time_point start_ = Clock::now();
  std::atomic<Clock::rep> offset_{0};
};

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

  TestClock clock;
  OutboxScanner scanner(bots, kSettle, clock.Reader());
  EXPECT_EQ(scanner.Scan(), 0u);  // first seen
  clock.Set(kSettle / 2);
  EXPECT_EQ(scanner.Scan(), 0u);
  // b.txt grows: its settle time starts again.
  WriteFile(outbox + "/b.txt", "#obx\nsecond, whole\n");
  clock.Set(kSettle);
  EXPECT_EQ(scanner.Scan(), 1u);
  EXPECT_EQ(ChatTexts("obx"), std::vector<std::string>{"first"});
  clock.Set(2 * kSettle);
  EXPECT_EQ(scanner.Scan(), 1u);
  EXPECT_EQ(ChatTexts("obx"), (std::vector<std::string>{"first", "second, whole"}));
  EXPECT_FALSE(std::filesystem::exists(outbox + "/a.txt"));
  EXPECT_FALSE(std::filesystem::exists(outbox + "/b.txt"));
  clock.Set(4 * kSettle);
  EXPECT_EQ(scanner.Scan(), 0u);
  // The link and the FIFO stay; the planted file is untouched.
  EXPECT_TRUE(std::filesystem::is_symlink(outbox + "/c.txt"));
  EXPECT_TRUE(std::filesystem::exists(outbox + "/d.fifo"));
  EXPECT_EQ(ReadFile(Workspace() + "/secret.txt"), "#obx\nplanted");
  EXPECT_TRUE(std::filesystem::exists(Workspace() + "/elsewhere/outbox/x.txt"));
}

// Under load, posting a file may take a while (here: the chat lock is
// held meanwhile). A file the bot writes to during that time has been still
// only since the scan looked at it, not since the scan began: it waits its
// full settle time from there.
TEST(OutboxPoller, AFileWrittenWhileTheScanPostsAnotherWaitsItsWholeSettleTime) {
  const std::string bots = Workspace() + "/.Marrowin/bots";
  const std::string outbox = bots + "/slowbot/outbox";
  std::filesystem::create_directories(outbox);
  WriteFile(outbox + "/a.txt", "#late\nfirst");
  WriteFile(outbox + "/b.txt", "#late\nsecond, half");
  TestClock clock;
  OutboxScanner scanner(bots, kSettle, clock.Reader());
  ASSERT_EQ(scanner.Scan(), 0u);  // both seen
  clock.Set(kSettle);
  std::unique_lock<std::mutex> chat(ChatMutex);
  std::future<std::size_t> scan = std::async(std::launch::async, [&] { return scanner.Scan(); });
  // a.txt is claimed and read; its posting waits for the chat lock.
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(60);
  while ((std::filesystem::exists(outbox + "/a.txt") || std::filesystem::exists(outbox + "/a.txt.$taking")) &&
         Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool claimed = !std::filesystem::exists(outbox + "/a.txt");
  WriteFile(outbox + "/b.txt", "#late\nsecond, half and the rest");
  clock.Set(kSettle * 19 / 10);
  chat.unlock();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(scan.get(), 1u);
  clock.Set(kSettle * 21 / 10);  // a fifth of the settle time after the look that saw its new size
  EXPECT_EQ(scanner.Scan(), 0u);
  clock.Set(kSettle * 29 / 10);
  EXPECT_EQ(scanner.Scan(), 1u);
  EXPECT_EQ(ChatTexts("late"), (std::vector<std::string>{"first", "second, half and the rest"}));
}

// A file whose name has the longest length a name can have is taken too.
TEST(OutboxPoller, AFileWithTheLongestNameIsTaken) {
  const std::string bots = Workspace() + "/.Marrowin/bots";
  const std::string outbox = bots + "/longbot/outbox";
  std::filesystem::create_directories(outbox);
  const std::string name = std::string(251, 'n') + ".txt";
  WriteFile(outbox + "/" + name, "#longest\nfrom a long name");
  TestClock clock;
  OutboxScanner scanner(bots, kSettle, clock.Reader());
  EXPECT_EQ(scanner.Scan(), 0u);
  clock.Set(kSettle);
  EXPECT_EQ(scanner.Scan(), 1u);
  EXPECT_EQ(ChatTexts("longest"), std::vector<std::string>{"from a long name"});
  EXPECT_TRUE(std::filesystem::is_empty(outbox));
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
  TestClock clock;
  OutboxScanner scanner(bots, kSettle, clock.Reader());
  EXPECT_EQ(scanner.Scan(), 0u);
  clock.Set(kSettle);
  EXPECT_EQ(scanner.Scan(), 1u);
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
