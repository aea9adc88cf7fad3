// A batch's deferred syncs: the writes go on at once, Flush syncs what was
// noted and tells the first failure, never waits on a pipe swapped in since
// the note, and takes a path removed since for done.
#include "platform/deferred_syncs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/temp_folder.h"

namespace {

using testing_files::TempFolder;

TEST(DeferredSyncs, FlushTriesEveryPathNeverWaitsOnAPipeAndForgetsWhatItSynced) {
  TempFolder tmp;
  platform::DeferredSyncs batch;
  ASSERT_EQ(platform::DeferredSyncs::OnThisThread(), &batch);
  // The first notes hold their files open; the last ones are noted by name.
  constexpr int kFiles = static_cast<int>(platform::DeferredSyncs::kHeldFiles) + 12;
  auto path = [&](int i) { return tmp.path() + "/d" + std::to_string(i % 6) + "/f" + std::to_string(i); };
  for (int i = 0; i < 6; ++i) ASSERT_EQ(::mkdir((tmp.path() + "/d" + std::to_string(i)).c_str(), 0700), 0);
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(platform::ReplaceFileAtomically(path(i), "bytes " + std::to_string(i)).ok());
  }
  // Since the notes, some files are pipes, others gone. A held file is
  // synced whatever stands at its name now (it is still the file that was
  // written); one noted by name meets the pipe.
  for (const int i : {7, 8, kFiles - 2, kFiles - 1}) ASSERT_EQ(::unlink(path(i).c_str()), 0);
  ASSERT_EQ(::mkfifo(path(7).c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(path(kFiles - 2).c_str(), 0600), 0);

  std::future<platform::Status> flushed = std::async(std::launch::async, [&batch] { return batch.Flush(); });
  const bool done = flushed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!done) {
    // Lets a waiting open of the pipe go, so the test can end.
    const int writer = ::open(path(kFiles - 2).c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  const platform::Status status = flushed.get();
  EXPECT_TRUE(done) << "the flush waited for a writer of the pipe";
  EXPECT_FALSE(status.ok()) << "a pipe cannot be synced: the failure is told";
  EXPECT_STREQ(status.call, "fsync");
  // Everything noted was tried and forgotten: the next flush has nothing to do.
  EXPECT_TRUE(batch.Flush().ok());
}

// The save that notes a file may let its locks go before the flush; a later
// save that renames the file into the archive, or replaces its name with
// anything else, leaves the flush syncing the file the batch wrote, never
// the newcomer (here a pipe, which would fail and tell a failure).
TEST(DeferredSyncs, AHeldFileIsSyncedWhereverItWentSinceItsNote) {
  TempFolder tmp;
  const std::string copy = tmp.path() + "/a.txt";
  platform::DeferredSyncs batch;
  ASSERT_TRUE(platform::ReplaceFileAtomically(copy, "bytes").ok());
  // Another thread's batch, not this one, moves it on.
  std::thread([&] {
    ASSERT_EQ(::rename(copy.c_str(), (tmp.path() + "/archived").c_str()), 0);
    ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0);
  }).join();
  EXPECT_TRUE(batch.Flush().ok());
}

// A copy written and then moved on within one batch (a mirror copy that
// becomes a tombstone) is synced where it lies at the flush: its note
// follows it, where it would have found the old name gone and let it be.
TEST(DeferredSyncs, ANotedFileKeepsItsSyncUnderItsNewName) {
  TempFolder tmp;
  const std::string copy = tmp.path() + "/a.txt";
  platform::DeferredSyncs batch;
  ASSERT_TRUE(platform::ReplaceFileAtomically(copy, "bytes").ok());
  ASSERT_TRUE(platform::RenameNoReplace(copy, copy + ".tombstone").ok());
  ASSERT_TRUE(platform::RenamePath(copy + ".tombstone", copy + ".xx1").ok());
  ASSERT_TRUE(platform::WriteWholeFile(tmp.path() + "/unnoted", "x").ok());
  ASSERT_TRUE(platform::RenamePath(tmp.path() + "/unnoted", tmp.path() + "/other").ok());
  EXPECT_EQ(batch.NotedFiles(), (std::vector<std::string>{copy, copy + ".tombstone", copy + ".xx1"}));
}

}  // namespace
