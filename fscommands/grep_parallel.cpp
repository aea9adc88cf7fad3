#include "fscommands/grep_parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "fscommands/grep_matcher.h"
#include "platform/cores.h"
#include "platform/thread_files.h"
#include "vcstore/node.h"
#include "vcstore/shared_bytes.h"
#include "vcstore/store.h"

namespace {

constexpr std::size_t kRunFiles = 32;
constexpr std::size_t kMostThreads = 8;
// How many runs past the one being appended a helper may start: bounds the
// output held and the work thrown away when the search stops early.
constexpr std::size_t kRunsAheadPerThread = 4;
// Fewer files than this are searched by the command's thread alone.
constexpr std::size_t kThreadedFrom = 4 * kRunFiles;

struct FileRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool disk = false;  // every file of the run is a disk file
};

enum class RunState { kOpen, kClaimed, kDone };

// What a helper found in one run, searched from empty output.
struct RunResult {
  std::string output;
  std::string notes;
  std::vector<std::string> hits;
  GrepCounters counters;
  std::size_t checkedOutput = 0;
  std::int32_t limitedLines = 0;
  bool anySelected = false;
  bool redo = false;  // the command's thread searches the run again
};

std::vector<FileRun> CutRuns(const GrepFileList& files) {
  std::vector<FileRun> runs;
  const auto& entries = files.entries();
  for (std::size_t i = 0; i < entries.size();) {
    FileRun run{i, i, entries[i].store == nullptr};
    while (run.end < entries.size() && run.end - run.begin < kRunFiles &&
           (entries[run.end].store == nullptr) == run.disk) {
      ++run.end;
    }
    runs.push_back(run);
    i = run.end;
  }
  return runs;
}

// The working bytes of a run of store files, taken under each store's lock
// in one short hold per store and searched after it: the bytes are shared,
// never changed in place, so a save replaces them without waiting for the
// search. A file gone from its store meanwhile has no bytes (skipped, as a
// reader skips it); false when a file is too large for a helper.
bool TakeStoreRun(const GrepFileList& files, const FileRun& run, std::vector<SharedBytes>& bytes,
                  std::vector<bool>& found, GrepCounters& counters) {
  bytes.assign(run.end - run.begin, SharedBytes());
  found.assign(run.end - run.begin, false);
  std::string key;
  for (std::size_t i = run.begin; i < run.end;) {
    VcStore* store = files.entries()[i].store;
    std::lock_guard<std::recursive_mutex> hold(store->lock);
    std::uint64_t listed = 0;
    const bool trustNodes = files.ListedEpoch(store, listed) && listed == store->filesEpoch;
    for (; i < run.end && files.entries()[i].store == store; ++i) {
      const GrepFileList::Entry& entry = files.entries()[i];
      const mrw::File* node = entry.file;
      if (!trustNodes || node == nullptr) {
        key.assign(files.Path(entry));
        node = store->FindFile(key);
        if (node == nullptr || IsTombstoned(*node)) continue;
      }
      if (node->workingBytes.size() > kGrepThreadFileLimit) return false;
      bytes[i - run.begin] = node->workingBytes;
      found[i - run.begin] = true;
      ++counters.storeRead;
    }
  }
  return true;
}

class ThreadedSearch {
 public:
  ThreadedSearch(Console& console, const GrepFileList& files, bool cacheOn, GrepSearch& search,
                 std::vector<FileRun> runs)
      : console_(console),
        options_(search.options),
        files_(files),
        cacheOn_(cacheOn),
        search_(search),
        runs_(std::move(runs)),
        states_(runs_.size(), RunState::kOpen),
        results_(runs_.size()),
        reader_(console, cacheOn, search.options.noMessages) {}

  void Search(std::size_t threads) {
    window_ = threads * kRunsAheadPerThread;
    std::vector<std::thread> helpers;
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        helpers.emplace_back([this] {
          // A helper opens and closes many files and ends after the search,
          // handing no descriptor on: its own table spares every open and
          // close the lock of the table all other threads share.
          platform::TakeOwnDescriptorTable();
          try {
            Help();
          } catch (...) {
            // Out of memory before a run was claimed: the runs this helper
            // would have taken fall to the others and the command's thread.
          }
        });
      } catch (const std::system_error&) {
        break;  // the search goes on with the threads it has
      }
    }
    try {
      Append();
    } catch (...) {
      Stop(helpers);
      throw;
    }
    Stop(helpers);
  }

 private:
  // The command's thread: each run's result in list order.
  void Append() {
    for (std::size_t i = 0; i < runs_.size() && !search_.cancel.Raised(); ++i) {
      std::unique_ptr<RunResult> result;
      {
        std::unique_lock<std::mutex> hold(lock_);
        appending_ = i;
        room_.notify_one();  // the window moved on by one run
        if (states_[i] == RunState::kOpen) {
          states_[i] = RunState::kClaimed;
        } else {
          reader_.Release();  // no store lock held while waiting
          done_.wait(hold, [&] { return states_[i] == RunState::kDone; });
          result = std::move(results_[i]);
        }
      }
      if (result == nullptr || !Fits(*result)) {
        if (SearchHere(runs_[i])) return;
        continue;
      }
      Take(*result);
    }
  }

  // Whether appending the result gives what searching its run here would.
  bool Fits(const RunResult& result) const {
    // Without a check against the cap inside the run (counts, names, or no
    // line written) the output before it cannot matter.
    const bool belowCap = result.checkedOutput == 0 || search_.output.size() + result.checkedOutput <= kGrepOutputCap;
    return !result.redo && belowCap &&
           search_.limitedLines + result.limitedLines < kGrepMaxLimitedLines &&
           !(options_.quiet && result.anySelected);
  }

  void Take(RunResult& result) {
    search_.output += result.output;
    search_.notes += result.notes;
    for (std::string& hit : result.hits) {
      if (search_.hits.size() >= kGrepMaxHits) break;
      search_.hits.push_back(std::move(hit));
    }
    GrepCounters& to = search_.counters;
    const GrepCounters& from = result.counters;
    to.selectedLines += from.selectedLines;
    to.filesWithMatches += from.filesWithMatches;
    to.searched += from.searched;
    to.storeRead += from.storeRead;
    to.cacheRead += from.cacheRead;
    to.diskRead += from.diskRead;
    to.troubles += from.troubles;
    search_.limitedLines += result.limitedLines;
    search_.anySelected = search_.anySelected || result.anySelected;
  }

  // The one-thread loop over a run; true when the search is done.
  bool SearchHere(const FileRun& run) {
    std::string_view bytes;
    for (std::size_t i = run.begin; i < run.end; ++i) {
      const GrepFileList::Entry& entry = files_.entries()[i];
      if (!reader_.Read(files_, entry, search_.counters, search_.notes, bytes)) continue;
      search_.SearchFile(files_.Display(entry), bytes);
      if (search_.Done()) return true;
    }
    return false;
  }

  // A helper: claims open runs within the window, in order.
  void Help() {
    std::string error;
    std::unique_ptr<GrepMatcher> matcher = GrepMatcher::Create(options_, error);
    if (matcher == nullptr) return;  // its runs fall to the command's thread
    GrepReader reader(console_, cacheOn_, options_.noMessages, kGrepThreadFileLimit);
    std::vector<SharedBytes> storeBytes;
    std::vector<bool> storeFound;
    const bool namesShown = search_.namesShown;
    std::size_t next = 0;
    for (;;) {
      // Made before a run is claimed, so a claimed run always gets its result.
      auto result = std::make_unique<RunResult>();
      std::size_t claimed = 0;
      {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
          if (stopping_) return;
          next = std::max(next, appending_);
          while (next < runs_.size() && states_[next] != RunState::kOpen) ++next;
          if (next >= runs_.size()) return;
          if (next < appending_ + window_) break;
          room_.wait(hold);
        }
        claimed = next;
        states_[claimed] = RunState::kClaimed;
      }
      try {
        SearchRun(runs_[claimed], *matcher, reader, namesShown, storeBytes, storeFound, *result);
      } catch (...) {
        result->redo = true;  // the command's thread meets the failure itself
      }
      std::lock_guard<std::mutex> hold(lock_);
      results_[claimed] = std::move(result);
      states_[claimed] = RunState::kDone;
      done_.notify_one();  // only the command's thread waits for results
    }
  }

  // storeBytes and storeFound: the helper's own, reused from run to run.
  void SearchRun(const FileRun& run, GrepMatcher& matcher, GrepReader& reader, bool namesShown,
                 std::vector<SharedBytes>& storeBytes, std::vector<bool>& storeFound, RunResult& result) {
    GrepSearch local(options_, matcher, namesShown);
    local.cancel = search_.cancel;
    if (!run.disk && !TakeStoreRun(files_, run, storeBytes, storeFound, local.counters)) {
      result.redo = true;
      return;
    }
    std::string_view bytes;
    for (std::size_t i = run.begin; i < run.end; ++i) {
      if (stopping_.load(std::memory_order_relaxed) || local.cancel.Raised()) {
        result.redo = true;
        return;
      }
      const GrepFileList::Entry& entry = files_.entries()[i];
      if (!run.disk) {
        if (!storeFound[i - run.begin]) continue;
        bytes = storeBytes[i - run.begin].view();
      } else if (!reader.Read(files_, entry, local.counters, local.notes, bytes)) {
        if (reader.Deferred()) {
          result.redo = true;
          return;
        }
        continue;
      }
      local.SearchFile(files_.Display(entry), bytes);
      if (local.Done()) {
        result.redo = true;
        return;
      }
    }
    result.output = std::move(local.output);
    result.notes = std::move(local.notes);
    result.hits = std::move(local.hits);
    result.counters = local.counters;
    result.checkedOutput = local.checkedOutput;
    result.limitedLines = local.limitedLines;
    result.anySelected = local.anySelected;
  }

  void Stop(std::vector<std::thread>& helpers) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      room_.notify_all();
    }
    for (std::thread& helper : helpers) helper.join();
    reader_.Release();
  }

  Console& console_;
  const GrepOptions& options_;
  const GrepFileList& files_;
  const bool cacheOn_;
  // Only the command's thread touches search_ (helpers read namesShown)
  // and reader_.
  GrepSearch& search_;
  const std::vector<FileRun> runs_;
  std::size_t window_ = 0;
  // lock_ guards states_, results_ and appending_; stopping_ is also read
  // without it, as a hint to give up a run early.
  std::mutex lock_;
  std::condition_variable room_;  // helpers wait for the window to move
  std::condition_variable done_;  // the command's thread waits for a run
  std::vector<RunState> states_;
  std::vector<std::unique_ptr<RunResult>> results_;
  std::size_t appending_ = 0;
  std::atomic<bool> stopping_{false};
  GrepReader reader_;
};

}  // namespace

void SearchGrepFiles(Console& console, const GrepFileList& files, bool cacheOn, GrepSearch& search) {
  std::vector<FileRun> runs = CutRuns(files);
  const std::size_t cores = platform::UsableCores();
  const std::size_t helpers = std::min(cores, kMostThreads) - 1;
  // A large file the command's thread searches is cut into chunks for as
  // many threads, whatever the number of files.
  search.chunkHelpers = helpers;
  ThreadedSearch threaded(console, files, cacheOn, search, std::move(runs));
  threaded.Search(files.size() >= kThreadedFrom ? helpers : 0);
}
