// Task files are written after ChatMutex is let go, so two threads may write
// one task's file in either order: the file always ends with the newer
// snapshot, and a save that loses the race with a delete never brings the
// file back.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "../chat/chat_workspace.h"
#include "support/chat_mutex.h"
#include "support/disk_io.h"
#include "worklanes/harness_hold.h"
#include "worklanes/task_files.h"

namespace {

// Changes the task under a hold whose file write waits (in the deferred
// work queued before the save) until `go` is ready.
void SaveAfter(const std::string& name, const std::string& goal, std::shared_future<void> go) {
  HarnessHold hold;
  HarnessHold::Defer([go] { go.wait(); });
  HarnessTask& task = HarnessTasks[name];
  task.name = name;
  task.goal = goal;
  SaveHarnessTask(task);
}

}  // namespace

TEST(TaskSaves, AnOlderSnapshotNeverReplacesANewerOne) {
  chat_test::Workspace();
  const std::string path = HarnessTaskFilePath("race");
  std::promise<void> newerWritten;
  std::thread older(SaveAfter, "race", "older", newerWritten.get_future().share());
  // The older save has its snapshot; the newer one is taken and written first.
  for (;;) {
    std::lock_guard<std::mutex> lock(ChatMutex);
    if (HarnessTasks.count("race") != 0) break;
  }
  std::promise<void> now;
  now.set_value();
  SaveAfter("race", "newer", now.get_future().share());
  ASSERT_EQ(ParseTaskFile(ReadTextFile(path)).goal, "newer");
  newerWritten.set_value();
  older.join();
  EXPECT_EQ(ParseTaskFile(ReadTextFile(path)).goal, "newer");

  std::promise<void> removed;
  std::thread late(SaveAfter, "race", "late", removed.get_future().share());
  for (;;) {
    std::lock_guard<std::mutex> lock(ChatMutex);
    if (HarnessTasks["race"].goal == "late") break;
  }
  {
    HarnessHold hold;
    HarnessTasks.erase("race");
    RemoveHarnessTaskFile("race");
  }
  EXPECT_FALSE(PathExists(path));
  removed.set_value();
  late.join();
  EXPECT_FALSE(PathExists(path));
}
