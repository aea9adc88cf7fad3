#include "fscommands/startup_enrolment.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "fscommands/enrolment.h"
#include "fscommands/file_watch.h"
#include "fscommands/policy_grammar.h"
#include "interpreter/console.h"
#include "platform/memory.h"
#include "support/disk_io.h"
#include "support/live_state.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/store_loading.h"
#include "vcstore/enrolment_lists.h"
#include "vcstore/loader.h"
#include "vcstore/mirror.h"
#include "vcstore/policy.h"
#include "vcstore/store.h"

namespace {

// Whether an announced start-up re-enrolment has not ended yet: the state
// is StoresLoading() (support/store_loading.h, which the health answer
// reads), changed only under `mutex`, so `ended` never misses its end.
// After the loads the same thread builds the stores' timeline tails, which
// `timelinesPending` says (guarded by `mutex`, announced with the loads).
struct StartupLatch {
  std::mutex mutex;
  std::condition_variable ended;
  bool timelinesPending = false;
};

StartupLatch& Latch() {
  static StartupLatch latch;
  return latch;
}

// The entries of the enrolled-directories file with their directories as
// written (relative ones not yet resolved).
std::vector<EnrolledDirEntry> EntriesAsWritten(const std::vector<std::string>& lines) {
  std::vector<EnrolledDirEntry> entries;
  for (const std::string& line : lines) {
    EnrolledDirEntry entry;
    if (ParseEnrolledDirLine(line, entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

// Expects the interpreter lock held.
bool IsEnrolled(const Console& console, const std::string& directory) {
  for (const ConsoleOwned<VcStore>& store : console.enrolledStores) {
    if (PathEqualsNoCase(store->GetDiskRoot(), directory)) return true;
  }
  return false;
}

std::string PrimaryAuthor(Console& console) {
  std::lock_guard<std::mutex> hold(console.interpreterLock);
  if (console.defaultStore == nullptr) return std::string();
  std::lock_guard<std::recursive_mutex> store(console.defaultStore->lock);
  return console.defaultStore->author;
}

// One entry of the start-up road: resolve, test, load without the lock,
// register under it (testing again: a command may have enrolled the same
// directory meanwhile, and then the new store is dropped).
void CacheOne(Console& console, const EnrolledDirEntry& entry, const std::string& author, const BootLineSink& sink) {
  const std::string& written = entry.directory;
  VcPolicy policy;
  std::string error;
  if (!entry.policy.empty()) ParsePolicy(entry.policy, policy, error);
  const std::string directory = ResolveAbsolutePath(written);
  if (directory.empty() || !IsDirectory(directory)) {
    EmitBootLine(sink, "[vc]     skipped " + written + " (no such directory)");
    return;
  }
  // An entry an older version let in stays in the file but is never loaded.
  if (const LiveState live = LiveStateOf(directory); live.live()) {
    EmitBootLine(sink, "[vc]     skipped " + written + " (" + live.Why() + ")");
    return;
  }
  const std::string alreadyCached = "[vc]     " + written + " already cached";
  {
    std::lock_guard<std::mutex> hold(console.interpreterLock);
    if (IsEnrolled(console, directory)) {
      EmitBootLine(sink, alreadyCached);
      return;
    }
  }
  std::unique_ptr<VcStore> made = CreateVcStore(directory, policy, author);
  if (!made) {
    EmitBootLine(sink, "[vc]     " + written + " -> ingest failed");
    return;
  }
  std::size_t count = 0;  // every path key, as ListPaths gives them, without copying them
  std::vector<std::string> skipped;
  {
    std::lock_guard<std::recursive_mutex> hold(made->lock);
    count = made->pathIndex.size();
    skipped = made->ingest.liveSkipped;
  }
  VcStore* registered = nullptr;
  {
    std::lock_guard<std::mutex> hold(console.interpreterLock);
    if (!IsEnrolled(console, directory)) {
      registered = made.get();
      console.activeStore = registered;
      console.enrolledStores.push_back(MakeConsoleOwned(made.release()));
    }
  }
  if (registered == nullptr) {
    made.reset();  // outside the lock: stopping its watcher may take a moment
    EmitBootLine(sink, alreadyCached);
    return;
  }
  // Outside the interpreter lock (the record is written under the store's
  // own locks); a registered store lives until the console ends.
  RecordAfterLoad(*registered);
  EmitBootLine(sink, "[vc]     " + written + " -> cached (" + std::to_string(count) + " file(s))");
  // What the load left out as the machine's live state is said, as the
  // enrolment's answer says it.
  for (const std::string& note : skipped) EmitBootLine(sink, "[vc]     " + written + ": skipped " + note);
}

void EndStoresLoading() {
  StartupLatch& latch = Latch();
  {
    std::lock_guard<std::mutex> hold(latch.mutex);
    SetStoresLoading(false);
  }
  latch.ended.notify_all();
}

// Once the loads have ended, and without the interpreter lock: each store's
// newest history lines are read from its mirror here, so the first view of
// the latest changes does not read them while it holds that lock. Every
// store, once registered, lives until the console ends.
void BuildTimelineTails(Console& console) {
  std::vector<VcStore*> stores;
  {
    std::lock_guard<std::mutex> hold(console.interpreterLock);
    for (const ConsoleOwned<VcStore>& store : console.enrolledStores) stores.push_back(store.get());
    if (console.defaultStore != nullptr) stores.push_back(console.defaultStore);
  }
  for (VcStore* store : stores) {
    std::string base;
    {
      std::lock_guard<std::recursive_mutex> hold(store->lock);
      base = MirrorBase(*store);
    }
    store->timeline.Build(base);
  }
}

}  // namespace

void CacheEnrolledDirectories(Console& console, const BootLineSink& sink) {
  // However the thread ends, waiting lines go on.
  struct EndOnExit {
    ~EndOnExit() { EndStartupEnrolment(); }
  } endOnExit;
  const std::vector<EnrolledDirEntry> entries = EntriesAsWritten(ReadLineList(DataVcDirsConfigPath()));
  const std::size_t n = entries.size();
  EmitBootLine(sink, "[vc] caching " + std::to_string(n) + (n == 1 ? " enrolled directory..." : " enrolled directories..."));
  const std::string author = PrimaryAuthor(console);
  for (std::size_t i = 0; i < n; ++i) {
    EmitBootLine(sink, "[vc] (" + std::to_string(i + 1) + "/" + std::to_string(n) + ") caching " +
                           entries[i].directory + " ...");
    CacheOne(console, entries[i], author, sink);
  }
  for (const std::string& path : ReadWatchedFiles()) {
    std::lock_guard<std::mutex> hold(console.interpreterLock);
    WatchFile(console, path, false);
  }
  // The loads freed their reads' transients: what lies free between the
  // files' bytes goes back before the lines that waited for the stores run.
  // The walk's paths a load leaves are freed on a thread of their own,
  // which gives them back as it ends, a moment after on a busy machine.
  if (n > 0) platform::TrimFreeHeapNow();
  EmitBootLine(sink, "[vc] version control ready.");
  EndStoresLoading();
  BuildTimelineTails(console);
}

void ExpectStartupEnrolment() {
  StartupLatch& latch = Latch();
  std::lock_guard<std::mutex> hold(latch.mutex);
  SetStoresLoading(true);  // the health answer says "loading" until the stores are in
  latch.timelinesPending = true;
}

void EndStartupEnrolment() {
  StartupLatch& latch = Latch();
  {
    std::lock_guard<std::mutex> hold(latch.mutex);
    SetStoresLoading(false);
    latch.timelinesPending = false;
  }
  latch.ended.notify_all();
}

void WaitForStartupEnrolment() {
  StartupLatch& latch = Latch();
  std::unique_lock<std::mutex> hold(latch.mutex);
  latch.ended.wait(hold, [] { return !StoresLoading(); });
}

void WaitForStartupTimelines() {
  StartupLatch& latch = Latch();
  std::unique_lock<std::mutex> hold(latch.mutex);
  latch.ended.wait(hold, [&latch] { return !StoresLoading() && !latch.timelinesPending; });
}

std::thread StartVersionControl(Console& console, BootLineSink sink) {
  ExpectStartupEnrolment();
  return std::thread([&console, sink = std::move(sink)]() { CacheEnrolledDirectories(console, sink); });
}

std::string RestoreEnrollments(Console& console) {
  std::string probe;
  if (!ReadFileBytes(DataVcDirsConfigPath(), probe)) return std::string();
  std::string report;
  for (const std::string& line : ReadLineList(DataVcDirsConfigPath())) {
    EnrolledDirEntry entry;
    if (!ParseEnrolledDirLine(line, entry)) continue;
    report += "[versioncontroldirs] " + line + " -> " + EnrollVersionControl(console, entry.directory, entry.policy) +
              "\n";
  }
  for (const std::string& path : ReadWatchedFiles()) {
    report += "[watchedfiles] " + path + " -> " + WatchFile(console, path, false) + "\n";
  }
  return report;
}
