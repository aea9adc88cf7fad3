// A store with a running watcher over a real folder, on short timings, and
// helpers that wait for what the watcher thread makes.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/vcstore/store_fixture.h"
#include "vcstore/loader.h"
#include "vcstore/watcher.h"

// VersionHook calls, recorded from any thread.
class SharedHookLog {
 public:
  SharedHookLog() {
    InstallVersionHook([this](const std::string& author, const std::string& path, std::int32_t prev,
                              std::int32_t next) {
      std::lock_guard<std::mutex> hold(mutex_);
      lines_.push_back(author + " " + path + " " + std::to_string(prev) + "->" + std::to_string(next));
    });
  }
  ~SharedHookLog() { InstallVersionHook(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class WatcherTest : public StoreTest {
 protected:
  // Timings a hundred times shorter than the product's.
  static WatchTiming Fast() {
    WatchTiming timing;
    timing.waitMs = 10;
    timing.quietWaits = 4;
    timing.settleMs = 15;
    return timing;
  }

  // Loads the store and starts its watcher.
  void StartWatching(VcStore& store) {
    store.watchTiming = Fast();
    ASSERT_TRUE(LoadEnrolledDirectory(store));
    ASSERT_TRUE(StartWatcher(store)) << store.lastError;
  }

  // "v<version> <author> <live|deleted> <working bytes>", or "-" when the
  // store holds no file there; read under the store lock.
  std::string State(const std::string& rel) {
    std::lock_guard<std::recursive_mutex> hold(store_->lock);
    const mrw::File* file = store_->FindFile(rel);
    if (file == nullptr) return "-";
    return "v" + std::to_string(file->versionNumber) + " " + AuthorText(file->author()) + " " +
           (IsTombstoned(*file) ? "deleted " : "live ") + file->workingBytes.str();
  }

  // Waits up to five seconds for the state.
  bool Becomes(const std::string& rel, const std::string& expected) {
    for (int i = 0; i < 500; ++i) {
      if (State(rel) == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return State(rel) == expected;
  }

  // Lets the watcher see one more file; when it has, every change made
  // before this call was seen by a pass as well.
  bool PassAfterNow() {
    const std::string name = "sentinel" + std::to_string(++sentinels_) + ".txt";
    EXPECT_TRUE(WriteFileAtomic(Work(name), "s"));
    return Becomes(name, "v1 external live s");
  }

  // Writes the file whole through a temporary file, so no pass can meet it
  // half written.
  static void Write(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(MakeDirectories(ParentPath(path)));
    ASSERT_TRUE(WriteFileAtomic(path, bytes));
  }

  int sentinels_ = 0;
};
