#include "support/caller_context.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(CallerContext, FreshThreadIsEmptyPipedAndUntrusted) {
  std::string folder = "unset";
  bool tty = true, trusted = true;
  std::thread([&] {
    folder = CallerContext::Cwd();
    tty = CallerContext::IsTty();
    trusted = CallerContext::IsTrusted();
  }).join();
  EXPECT_EQ(folder, "");
  EXPECT_FALSE(tty);
  EXPECT_FALSE(trusted);
}

TEST(CallerContext, EachThreadReadsItsOwnFolder) {
  std::string seenA, seenB;
  std::thread a([&] {
    CallerContext::SetCwd("/work/a");
    std::this_thread::yield();
    seenA = CallerContext::Cwd();
  });
  std::thread b([&] {
    CallerContext::SetCwd("/work/b");
    std::this_thread::yield();
    seenB = CallerContext::Cwd();
  });
  a.join();
  b.join();
  EXPECT_EQ(seenA, "/work/a");
  EXPECT_EQ(seenB, "/work/b");
}

TEST(CallerContext, ScopePutsBackWhatWasThere) {
  CallerContext::SetCwd("/outer");
  CallerContext::SetTty(false);
  {
    CallerContext::Scope scope("/inner", true, true);
    EXPECT_EQ(CallerContext::Cwd(), "/inner");
    EXPECT_TRUE(CallerContext::IsTty());
    EXPECT_TRUE(CallerContext::IsTrusted());
  }
  EXPECT_EQ(CallerContext::Cwd(), "/outer");
  EXPECT_FALSE(CallerContext::IsTty());
  EXPECT_FALSE(CallerContext::IsTrusted());
  CallerContext::SetCwd("");
}

}  // namespace
