#include "interpreter/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interpreter/script_services.h"
#include "interpreter/store_services.h"

namespace {

// The console never looks inside a store; these stand-ins are only
// addresses, told apart by the counter below.
int gPrimaryToken = 0;
int gEnrolledToken = 0;
VcStore* const kPrimary = reinterpret_cast<VcStore*>(&gPrimaryToken);
VcStore* const kEnrolled = reinterpret_cast<VcStore*>(&gEnrolledToken);

std::uint64_t CountPaths(VcStore& store) { return &store == kPrimary ? 3 : 5; }

std::mutex gEventsMutex;
std::vector<std::string> gEvents;
void Note(const std::string& event) {
  std::lock_guard<std::mutex> hold(gEventsMutex);
  gEvents.push_back(event);
}

struct TickingWatch : WatchEntry {
  TickingWatch() {
    thread = std::thread([this] {
      while (running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Note("watch stopped");
    });
  }
};

TEST(Console, StartsGuidedAsConsoleOnThePrimaryStore) {
  InstallStorePathCounter(CountPaths);
  Console console(kPrimary);
  EXPECT_TRUE(console.guided);
  EXPECT_EQ(console.currentIdentity, "console");
  EXPECT_EQ(console.nesting, 0u);
  EXPECT_EQ(console.nextEmitNumber, 1);
  EXPECT_EQ(console.activeStore, nullptr);
  EXPECT_EQ(ActiveStore(console), kPrimary);
  EXPECT_EQ(console.recordCount(), 3u);
  console.activeStore = kEnrolled;
  EXPECT_EQ(ActiveStore(console), kEnrolled);
  EXPECT_EQ(console.recordCount(), 5u);
  console.activeStore = nullptr;
  InstallStorePathCounter(nullptr);
  EXPECT_EQ(console.recordCount(), 0u);
}

TEST(Console, CallablesReachTheScriptEngine) {
  ScriptServices services;
  services.queryStoreRecords = [](Console&, mrw::qnode*, const std::vector<std::string>& registers) {
    return registers;
  };
  services.loadActionBody = [](Console&, const std::string& name) {
    return std::vector<std::string>{"fs:cat " + name};
  };
  InstallScriptServices(services);
  Console console(kPrimary);
  EXPECT_EQ(console.queryIds(nullptr, {"a", "b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(console.actionBody("x"), (std::vector<std::string>{"fs:cat x"}));
  InstallScriptServices(ScriptServices{});
  EXPECT_TRUE(console.actionBody("x").empty());
}

TEST(Console, ReplayKeepsTheOuterDepth) {
  Console console(kPrimary);
  console.nesting = 1;
  const std::string reply = console.runLine("nocolon");
  EXPECT_EQ(reply.rfind("ERROR: no namespace", 0), 0u);
  EXPECT_EQ(console.nesting, 1u);
}

TEST(Console, StopsWatchesBeforeItsStoresGo) {
  gEvents.clear();
  {
    Console console(kPrimary);
    console.enrolledStores.push_back(ConsoleOwned<VcStore>(kEnrolled, [](VcStore*) { Note("store destroyed"); }));
    console.activeStore = kEnrolled;
    for (int i = 0; i < 3; ++i) console.fileWatches.push_back(std::make_unique<TickingWatch>());
  }
  EXPECT_EQ(gEvents, (std::vector<std::string>{"watch stopped", "watch stopped", "watch stopped",
                                                "store destroyed"}));
}

}  // namespace
