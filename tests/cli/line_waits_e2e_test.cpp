// A line that waits for something outside the resident lets the others go
// on: while claude.md.append waits for another process's lock of CLAUDE.md,
// and while a "!" line waits for its child, another seat's fs:cat of an
// enrolled file is answered; the waiting line then ends as it would have
// alone (its answer, its exit status, its turn under its own caller). A
// wait that cannot let the interpreter go (a memory context's journal, held
// by another process of the data root) is bounded: the change answers
// "busy: …; try again" within seconds instead of stalling every line. A
// caller that leaves (Ctrl-C, SIGTERM, SIGKILL of the front door) ends its
// waiting line and everything the line started. The real mw and a real
// resident on a free loopback port, its own data root, HOME and runtime
// folder; the test holds the lock and the FIFO itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../server/test_server.h"
#include "mw_process.h"
#include "platform/env.h"
#include "memory/registry.h"
#include "platform/named_lock.h"
#include "platform/process.h"
#include "support/roots.h"
#include "support/shared_file.h"

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

// Far longer than any answer takes here; reached only when a line stays
// blocked behind another, which is the fault these tests look for.
constexpr auto kWaitsPatience = std::chrono::seconds(30);

std::string WaitsReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every turn log of one caller of the resident, as one text.
std::string TurnLogsOf(const MwWorld& world, const std::string& caller) {
  std::string all;
  const std::filesystem::path folder = world.conf() + "/bots/" + caller + "/turns";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) all += WaitsReadFile(entry.path());
  return all;
}

// One mw run on a thread of its own; done() tells whether it has ended.
class BackgroundRun {
 public:
  BackgroundRun(const MwWorld& world, std::uint16_t port, std::vector<std::string> words)
      : thread_([this, &world, port, words = std::move(words)] {
          run_ = world.Run(port, words);
          done_ = true;
        }) {}
  ~BackgroundRun() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }
  const MwRun& Finish() {
    thread_.join();
    return run_;
  }

 private:
  MwRun run_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class LineWaitsE2E : public testing::Test {
 protected:
  void SetUp() override {
    world_.SetEnvironment("CLAUDE_CONFIG_DIR", home() + "/.claude");
    std::filesystem::create_directories(project());
    std::ofstream(project() + "/notes.txt") << "still answered\n";
    const MwRun enrolled = world_.Run(port_, {"enroll", project()});
    ASSERT_TRUE(enrolled.finished) << enrolled.err;
    if (enrolled.out.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
    ASSERT_EQ(enrolled.out.rfind("OK: enrolled ", 0), 0u) << enrolled.out << enrolled.err;
  }

  std::string home() const { return world_.Environment("HOME"); }
  std::string project() const { return world_.work() + "/project"; }

  // fs:cat of the enrolled file as another seat, over the console door:
  // the reply as the client would print it.
  std::string CatAsReader() {
    const testing_server::Answer answer =
        testing_server::Request(port_, "POST", "/console/exec?bot=reader&form=raw", "", "fs:cat " + project() + "/notes.txt");
    EXPECT_EQ(answer.status, "200 OK") << answer.head;
    return answer.body;
  }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
};

// Takes the lock of a shared file where the resident of the world looks for
// it: the lock folder of the world's runtime folder and data root, by the
// product's own functions.
platform::FileLock HoldSharedFileLock(const MwWorld& world, const std::string& file, std::string& lockPath) {
  const std::optional<std::string> runtime = platform::GetEnv("XDG_RUNTIME_DIR");
  setenv("XDG_RUNTIME_DIR", world.run().c_str(), 1);
  SetDataRootOverride(world.conf());
  const std::string name = SharedFileLockName(file);
  lockPath = platform::NamedLockPath(name);
  platform::FileLock lock = platform::AcquireNamedLock(name, platform::LockWait::Try);
  SetDataRootOverride("");
  if (runtime) setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  return lock;
}

// Waits until some process opens the file: the resident trying a lock.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path)
      : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), name_(std::filesystem::path(path).filename()) {
    watch_ = inotify_add_watch(fd_, std::filesystem::path(path).parent_path().c_str(), IN_OPEN);
  }
  ~OpenWatch() { close(fd_); }
  bool Opened(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    alignas(inotify_event) char buffer[4096];
    while (watch_ >= 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  int fd_;
  int watch_ = -1;
  std::string name_;
};

TEST_F(LineWaitsE2E, AnAppendWaitingForAnotherProcesssLockHoldsNoOtherLineBack) {
  const std::string claudeMd = home() + "/.claude/CLAUDE.md";
  std::filesystem::create_directories(home() + "/.claude");
  std::ofstream(claudeMd) << "# mine\n";
  std::string lockPath;
  platform::FileLock held = HoldSharedFileLock(world_, claudeMd, lockPath);
  ASSERT_TRUE(held.Held()) << held.Reason();
  OpenWatch tries(lockPath);

  BackgroundRun append(world_, port_, {"claude.md.append", "global", "added while others ran", "--apply"});
  ASSERT_TRUE(tries.Opened(kWaitsPatience)) << "the resident never tried the lock of " << claudeMd;
  EXPECT_EQ(CatAsReader(), "still answered\n");
  EXPECT_FALSE(append.done()) << "the append gave up while the lock was held";

  held.Release();
  const MwRun& appended = append.Finish();
  EXPECT_EQ(appended.exitCode, 0) << appended.out << appended.err;
  EXPECT_NE(appended.out.find("written. backup: "), std::string::npos) << appended.out << appended.err;
  const std::string now = WaitsReadFile(claudeMd);
  EXPECT_EQ(now.rfind("# mine\n", 0), 0u) << now;
  EXPECT_NE(now.find("\nadded while others ran\n"), std::string::npos) << now;
}

TEST_F(LineWaitsE2E, AShellLineWaitingForItsChildHoldsNoOtherLineBack) {
  const std::string fifo = world_.work() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  BackgroundRun bang(world_, port_, {"!cat '" + fifo + "'; exit 3"});
  // Opening the writing end succeeds once cat has the reading end: the
  // line's child is running and waits for input.
  int writer = -1;
  for (const auto deadline = std::chrono::steady_clock::now() + kWaitsPatience;
       writer < 0 && std::chrono::steady_clock::now() < deadline;) {
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(writer, 0) << "the shell line never opened " << fifo;

  EXPECT_EQ(CatAsReader(), "still answered\n");
  EXPECT_FALSE(bang.done()) << "the shell line ended before its input came";

  const std::string text = "through the pipe\n";
  EXPECT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(writer);
  const MwRun& ran = bang.Finish();
  EXPECT_EQ(ran.exitCode, 3) << ran.err;
  EXPECT_EQ(ran.out, "OK: shell output:\nthrough the pipe\n[exit 3]\n");
  // Each line is a turn of its own caller.
  const std::string cliTurns = TurnLogsOf(world_, "cli");
  const std::string readerTurns = TurnLogsOf(world_, "reader");
  EXPECT_NE(cliTurns.find("!cat '" + fifo + "'; exit 3"), std::string::npos) << cliTurns;
  EXPECT_EQ(cliTurns.find("fs:cat"), std::string::npos) << cliTurns;
  EXPECT_NE(readerTurns.find("fs:cat " + project() + "/notes.txt"), std::string::npos) << readerTurns;
  EXPECT_EQ(readerTurns.find("!cat"), std::string::npos) << readerTurns;
}

TEST_F(LineWaitsE2E, AMemoryChangeWhoseJournalAnotherProcessHoldsAnswersBusyAndTheNextOneWrites) {
  const MwRun first = world_.Run(port_, {"memory.add me, notes, release, , shipped in Oslo"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  SetDataRootOverride(world_.conf());
  const std::string lockPath = ContextFolderOf("notes") + "/context.lock";
  SetDataRootOverride("");
  platform::FileLock held = platform::FileLock::Acquire(lockPath, platform::LockWait::Try);
  ASSERT_TRUE(held.Held()) << lockPath << ": " << held.Reason();

  BackgroundRun add(world_, port_, {"memory.add me, notes, release, , shipped in Bergen"});
  const auto deadline = std::chrono::steady_clock::now() + kWaitsPatience;
  while (!add.done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(add.done()) << "the change still waits for the journal another process holds";
  if (!add.done()) held.Release();
  const MwRun& busy = add.Finish();
  EXPECT_EQ(busy.exitCode, 1) << busy.out << busy.err;
  EXPECT_NE(busy.err.find("busy: another process has held the context's journal"), std::string::npos)
      << busy.out << busy.err;
  EXPECT_EQ(CatAsReader(), "still answered\n");

  held.Release();
  const MwRun again = world_.Run(port_, {"memory.add me, notes, release, , shipped in Bergen"});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  const MwRun found = world_.Run(port_, {"memory.keyword me, notes, bergen"});
  EXPECT_NE(found.out.find("Bergen"), std::string::npos) << found.out << found.err;
}

// The number the file holds once it holds a whole line; 0 when none came.
int WaitForPidFile(const std::string& path) {
  for (const auto deadline = std::chrono::steady_clock::now() + kWaitsPatience;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    const std::string text = WaitsReadFile(path);
    if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
  }
  return 0;
}

// The front door ends by the signal (the shell says 128 + N), the shell
// line and the child it put in the background end at once in the
// resident, and another caller is answered at once.
TEST_F(LineWaitsE2E, ACallerThatLeavesEndsItsLineAndWhatTheLineStarted) {
  for (const int sig : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string pids = world_.work() + "/pids." + std::to_string(sig);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // A shell's background job would start with SIGINT ignored.
    signal(SIGINT, SIG_DFL);
    const pid_t client = world_.Start(
        world_.Args(port_, {"!sleep 300 & echo $! > '" + pids + ".bg'; echo $$ > '" + pids + "'; sleep 300"}),
        open("/dev/null", O_WRONLY | O_CLOEXEC), open("/dev/null", O_WRONLY | O_CLOEXEC), in);
    close(in);
    ASSERT_GT(client, 0);
    const int shell = WaitForPidFile(pids);
    const int background = WaitForPidFile(pids + ".bg");
    ASSERT_GT(shell, 0) << "the line never ran";
    ASSERT_GT(background, 0);

    const auto left = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(client, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(client, &status, 0), client);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(platform::WaitProcessGone(shell, kWaitsPatience)) << "the line runs on for nobody";
    EXPECT_TRUE(platform::WaitProcessGone(background, kWaitsPatience)) << "what the line started runs on";
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(5)) << "the line ended only later";

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(CatAsReader(), "still answered\n");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  }
}

}  // namespace
