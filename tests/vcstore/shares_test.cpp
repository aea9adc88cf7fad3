#include "vcstore/shares.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread_files.h"

namespace {

bool SharesDescriptorIsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Whether this system gives a thread a table of its own (a kernel before
// 5.9, or a filter refusing the call, does not).
bool SharesTablesOfTheirOwn() {
  bool own = false;
  std::thread([&own] { own = platform::TakeOwnDescriptorTable(); }).join();
  return own;
}

std::size_t SharesOpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace

// Every chunk is taken once, by threads of their own (never the caller for
// a pass of many chunks), each with a descriptor table of its own: what the
// process had open is not there, and what a thread opens is its alone and
// gone with it. No signal of the process reaches those threads: a handler
// writing to a descriptor of the process would write to the wrong one there.
TEST(RunOnFileThreads, EachChunkOnceOnThreadsWithTablesOfTheirOwn) {
  if (!SharesTablesOfTheirOwn()) GTEST_SKIP() << "no descriptor table of a thread's own on this system";
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  ASSERT_GT(pipeEnds[0], 2);
  const std::size_t openBefore = SharesOpenDescriptors();
  std::mutex lock;
  std::vector<int> seen(10'000, 0);
  std::set<std::thread::id> threads;
  std::atomic<int> sawProcessDescriptor{0};
  std::atomic<int> tookSignals{0};
  RunOnFileThreads(seen.size(), 64, [&](ChunkTaker& chunks) {
    if (SharesDescriptorIsOpen(pipeEnds[0]) || SharesDescriptorIsOpen(pipeEnds[1])) ++sawProcessDescriptor;
    sigset_t blocked;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    if (!::sigismember(&blocked, SIGTERM) || !::sigismember(&blocked, SIGINT)) ++tookSignals;
    // Left open on purpose: it goes with the thread's table.
    ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::size_t begin = 0;
    std::size_t end = 0;
    while (chunks.Next(begin, end)) {
      std::lock_guard<std::mutex> hold(lock);
      for (std::size_t i = begin; i < end; ++i) seen[i] += 1;
    }
    std::lock_guard<std::mutex> hold(lock);
    threads.insert(std::this_thread::get_id());
  });
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << i;
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(sawProcessDescriptor.load(), 0);
  EXPECT_EQ(tookSignals.load(), 0);
  // Each thread's own descriptor went with its table; the process's stay open.
  EXPECT_EQ(SharesOpenDescriptors(), openBefore);
  EXPECT_TRUE(SharesDescriptorIsOpen(pipeEnds[0]));
  EXPECT_TRUE(SharesDescriptorIsOpen(pipeEnds[1]));
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

// A pass of one chunk runs on the caller, which keeps the process's table.
TEST(RunOnFileThreads, OneChunkRunsOnTheCaller) {
  std::thread::id ranOn;
  std::size_t taken = 0;
  RunOnFileThreads(10, 64, [&](ChunkTaker& chunks) {
    ranOn = std::this_thread::get_id();
    std::size_t begin = 0;
    std::size_t end = 0;
    while (chunks.Next(begin, end)) taken += end - begin;
  });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(taken, 10u);
}
