// The engine's primary store comes from the data root's "fs" folder and
// keeps following it. The resident's bridge into the engine: closing it lets every line that
// already entered finish (the running one and one waiting for the
// interpreter lock) before the console may go, and turns later lines away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cli/engine.h"
#include "interpreter/console.h"
#include "interpreter/family_table.h"
#include "support/interpreter_bridge.h"
#include "stand_in.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "vcstore/store.h"

namespace {

std::atomic<int> gStarted{0};
std::atomic<int> gFinished{0};

std::string SlowFsmk(Console&, const std::string& verb, const std::string&) {
  ++gStarted;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ++gFinished;
  return "OK " + verb;
}

}  // namespace

TEST(ResidentBridge, ClosingWaitsForLinesAlreadyInside) {
  testing_client::TempRoot root;
  InstallFamilyHandler(VerbFamily::Fsmk, SlowFsmk);
  {
    Engine engine;
    ResidentBridge bridge(engine.console());
    std::string replies[2];
    std::thread first([&] { CallInterpreterBridge("cli", "fsmk:one", replies[0]); });
    while (gStarted.load() == 0) std::this_thread::yield();
    // The second line enters the bridge and queues on the interpreter lock
    // (on a slow machine it may still come late and be turned away).
    std::thread second([&] { CallInterpreterBridge("cli", "fsmk:two", replies[1]); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    bridge.Close();
    const int startedAtClose = gStarted.load();
    EXPECT_EQ(gFinished.load(), startedAtClose);  // nothing still running once Close returned
    std::string late = "untouched";
    EXPECT_FALSE(CallInterpreterBridge("cli", "fsmk:late", late));
    EXPECT_EQ(late, "untouched");
    first.join();
    second.join();
    EXPECT_EQ(gStarted.load(), startedAtClose);  // and nothing started afterwards
    EXPECT_EQ(replies[0], "OK one");
    EXPECT_TRUE(replies[1] == "OK two" || replies[1].empty() || replies[1] == "ERROR: the resident is shutting down")
        << replies[1];
  }
  InstallFamilyHandler(VerbFamily::Fsmk, nullptr);
}

TEST(Engine, ThePrimaryStoreIsLoadedFromTheDataRootAndWatched) {
  testing_client::TempRoot root;
  const std::string folder = JoinPath(DataRoot(), "fs");
  ASSERT_TRUE(MakeDirectories(folder));
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, "before.txt"), "one"));
  Engine engine;
  VcStore* store = ActiveStore(engine.console());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->author, "cli");
  EXPECT_EQ(store->GetDiskRoot(), folder);
  EXPECT_NE(store->FindFile("before.txt"), nullptr);
  EXPECT_TRUE(store->running.load());

  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, "after.txt"), "two"));
  bool seen = false;
  for (int i = 0; i < 1200 && !seen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = store->FindFile("after.txt") != nullptr;
  }
  EXPECT_TRUE(seen);
}
