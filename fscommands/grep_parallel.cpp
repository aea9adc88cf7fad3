#include "fscommands/grep_parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "fscommands/grep_matcher.h"
#include "fscommands/grep_walk.h"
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
  const GrepFileList* files = nullptr;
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
    FileRun run{&files, i, i, entries[i].store == nullptr};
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
bool TakeStoreRun(const FileRun& run, std::vector<SharedBytes>& bytes, std::vector<bool>& found,
                  GrepCounters& counters) {
  const GrepFileList& files = *run.files;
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

// The runs come all at once (AddRuns, Complete) or one by one while a walk
// finds their files (AddWalkedRun); the search waits for a run it has not
// got yet, and ends after the last run once Complete was called.
class ThreadedSearch {
 public:
  ThreadedSearch(Console& console, bool cacheOn, GrepSearch& search)
      : console_(console),
        options_(search.options),
        cacheOn_(cacheOn),
        search_(search),
        reader_(console, cacheOn, search.options.noMessages) {}

  void AddRuns(const std::vector<FileRun>& runs) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const FileRun& run : runs) Push(run, nullptr);
  }

  // A run of all the files of `files`, which the search keeps until the
  // run is appended; false once the search needs no more files.
  bool AddWalkedRun(std::unique_ptr<GrepFileList> files) {
    std::lock_guard<std::mutex> hold(lock_);
    if (finished_) return false;
    const FileRun run{files.get(), 0, files->size(), true};
    Push(run, std::move(files));
    return true;
  }

  // No run follows.
  void Complete() {
    std::lock_guard<std::mutex> hold(lock_);
    complete_ = true;
    room_.notify_all();
    done_.notify_all();
  }

  // Waits until `runs` runs came or no more will; the files they hold, and
  // whether every run came.
  std::pair<std::size_t, bool> AwaitRuns(std::size_t runs) {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [&] { return complete_ || runs_.size() >= runs; });
    std::size_t files = 0;
    for (const FileRun& run : runs_) files += run.end - run.begin;
    return {files, complete_};
  }

  void Search(std::size_t threads) {
    window_ = threads * kRunsAheadPerThread;
    if (threads > 0) {
      std::string error;
      ahead_.reader = std::make_unique<GrepReader>(console_, cacheOn_, options_.noMessages, kGrepThreadFileLimit);
      ahead_.matcher = GrepMatcher::Create(options_, error);  // none: the thread only waits
    }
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
  void Push(const FileRun& run, std::unique_ptr<GrepFileList> files) {
    runs_.push_back(run);
    owned_.push_back(std::move(files));
    states_.push_back(RunState::kOpen);
    results_.emplace_back();
    room_.notify_all();
    done_.notify_all();
  }

  // The command's thread: each run's result in list order.
  void Append() {
    for (std::size_t i = 0; !search_.cancel.Raised(); ++i) {
      std::unique_ptr<RunResult> result;
      FileRun run;
      {
        std::unique_lock<std::mutex> hold(lock_);
        appending_ = i;
        room_.notify_all();  // the window moved on by one run
        if (i >= runs_.size()) {
          reader_.Release();  // no store lock held while waiting
          done_.wait(hold, [&] { return i < runs_.size() || complete_; });
          if (i >= runs_.size()) return;
        }
        run = runs_[i];
        if (states_[i] == RunState::kOpen) {
          states_[i] = RunState::kClaimed;
        } else {
          reader_.Release();  // no store lock held while waiting
          AwaitDone(hold, i);
          result = std::move(results_[i]);
        }
      }
      if (result == nullptr || !Fits(*result)) {
        if (SearchHere(run)) return;
      } else {
        Take(*result);
      }
      // A walked run's files are searched: its list goes.
      std::unique_ptr<GrepFileList> done;
      std::lock_guard<std::mutex> hold(lock_);
      done = std::move(owned_[i]);
    }
  }

  // Waits until run i is searched, searching open runs after it within the
  // window meanwhile, as a helper does: the command's thread is one more
  // searcher rather than an idle one.
  void AwaitDone(std::unique_lock<std::mutex>& hold, std::size_t i) {
    while (states_[i] != RunState::kDone) {
      std::size_t ahead = i + 1;
      const std::size_t end = std::min(runs_.size(), i + window_);
      while (ahead < end && states_[ahead] != RunState::kOpen) ++ahead;
      if (ahead >= end || ahead_.matcher == nullptr) {
        done_.wait(hold);
        continue;
      }
      states_[ahead] = RunState::kClaimed;
      const FileRun run = runs_[ahead];
      hold.unlock();
      std::unique_ptr<RunResult> result;
      try {
        result = std::make_unique<RunResult>();
        SearchRun(run, *ahead_.matcher, *ahead_.reader, search_.namesShown, ahead_.storeBytes, ahead_.storeFound,
                  *result);
      } catch (...) {
        if (result != nullptr) result->redo = true;  // searched again when appended
      }
      hold.lock();
      results_[ahead] = std::move(result);
      states_[ahead] = RunState::kDone;
    }
  }

  // What the command's thread searches runs ahead with (a helper's
  // matcher, reader and scratch); no matcher when there are no helpers.
  struct AheadSearcher {
    std::unique_ptr<GrepMatcher> matcher;
    std::unique_ptr<GrepReader> reader;
    std::vector<SharedBytes> storeBytes;
    std::vector<bool> storeFound;
  };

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
    const GrepFileList& files = *run.files;
    std::string_view bytes;
    for (std::size_t i = run.begin; i < run.end; ++i) {
      const GrepFileList::Entry& entry = files.entries()[i];
      if (!reader_.Read(files, entry, search_.counters, search_.notes, bytes)) continue;
      search_.SearchFile(files.Display(entry), bytes);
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
      FileRun run;
      {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
          if (stopping_) return;
          next = std::max(next, appending_);
          while (next < runs_.size() && states_[next] != RunState::kOpen) ++next;
          if (next >= runs_.size() && complete_) return;
          if (next < runs_.size() && next < appending_ + window_) break;
          room_.wait(hold);
        }
        claimed = next;
        states_[claimed] = RunState::kClaimed;
        run = runs_[claimed];
      }
      try {
        SearchRun(run, *matcher, reader, namesShown, storeBytes, storeFound, *result);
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
    if (!run.disk && !TakeStoreRun(run, storeBytes, storeFound, local.counters)) {
      result.redo = true;
      return;
    }
    std::string_view bytes;
    for (std::size_t i = run.begin; i < run.end; ++i) {
      if (stopping_.load(std::memory_order_relaxed) || local.cancel.Raised()) {
        result.redo = true;
        return;
      }
      const GrepFileList::Entry& entry = run.files->entries()[i];
      if (!run.disk) {
        if (!storeFound[i - run.begin]) continue;
        bytes = storeBytes[i - run.begin].view();
      } else if (!reader.Read(*run.files, entry, local.counters, local.notes, bytes)) {
        if (reader.Deferred()) {
          result.redo = true;
          return;
        }
        continue;
      }
      local.SearchFile(run.files->Display(entry), bytes);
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
      finished_ = true;
      room_.notify_all();
    }
    for (std::thread& helper : helpers) helper.join();
    reader_.Release();
  }

  Console& console_;
  const GrepOptions& options_;
  const bool cacheOn_;
  // Only the command's thread touches search_ (helpers read namesShown)
  // and reader_.
  GrepSearch& search_;
  std::size_t window_ = 0;
  // lock_ guards the runs and everything about them, appending_, complete_
  // and finished_; stopping_ is also read without it, as a hint to give up
  // a run early. A run, once pushed, never changes (deques keep their
  // elements in place as they grow).
  std::mutex lock_;
  std::condition_variable room_;  // helpers wait for the window to move or a run to come
  std::condition_variable done_;  // the command's thread waits for a run
  std::deque<FileRun> runs_;
  std::deque<std::unique_ptr<GrepFileList>> owned_;  // a walked run's files, until appended
  std::deque<RunState> states_;
  std::deque<std::unique_ptr<RunResult>> results_;
  std::size_t appending_ = 0;
  bool complete_ = false;  // no more runs come
  bool finished_ = false;  // the search wants no more runs
  std::atomic<bool> stopping_{false};
  GrepReader reader_;
  AheadSearcher ahead_;  // the command's thread's only
};

std::size_t SearchHelpers() { return std::min(platform::UsableCores(), kMostThreads) - 1; }

}  // namespace

void SearchGrepFiles(Console& console, const GrepFileList& files, bool cacheOn, GrepSearch& search) {
  const std::size_t helpers = SearchHelpers();
  // A large file the command's thread searches is cut into chunks for as
  // many threads, whatever the number of files.
  search.chunkHelpers = helpers;
  ThreadedSearch threaded(console, cacheOn, search);
  threaded.AddRuns(CutRuns(files));
  threaded.Complete();
  threaded.Search(files.size() >= kThreadedFrom ? helpers : 0);
}

void SearchWalkedFolder(Console& console, const GrepWalkedFolder& folder, bool cacheOn, GrepSearch& search) {
  const GrepOptions& options = search.options;
  const std::size_t helpers = SearchHelpers();
  search.chunkHelpers = helpers;
  const std::size_t notesBefore = search.notes.size();
  ThreadedSearch threaded(console, cacheOn, search);
  // The walk's notes come before the search's, as when the list is made
  // first: they are kept apart and put in place at the end.
  std::string walkNotes;
  std::string* notes = options.noMessages ? nullptr : &walkNotes;
  // Once the search needs no more files the walk still goes on for its
  // notes, unless nobody reads them.
  const bool notesMatter = notes != nullptr && !options.quiet;
  const CancelToken cancel = search.cancel;
  std::exception_ptr failed;
  auto walk = [&] {
    try {
      auto batch = std::make_unique<GrepFileList>();
      bool wanted = true;
      std::string display;
      WalkGrepFolder(folder.storeRoots, folder.abs, folder.disp, [&](std::string_view below, const std::string& path) {
        if (!wanted) return notesMatter;
        display.assign(folder.disp);
        if (!display.empty() && display.back() != '/' && !below.empty()) display += '/';
        display += below;
        if (!GrepGlobsPass(options, display)) return true;
        batch->Add(nullptr, display, {}, path, {});
        if (batch->size() < kRunFiles) return true;
        wanted = threaded.AddWalkedRun(std::move(batch));
        batch = std::make_unique<GrepFileList>();
        return wanted || notesMatter;
      }, notes, cancel);
      if (wanted && !batch->empty()) threaded.AddWalkedRun(std::move(batch));
    } catch (...) {
      failed = std::current_exception();
    }
    threaded.Complete();
  };
  std::thread walker;
  try {
    walker = std::thread([&walk] {
      // The walk opens many folders and hands no descriptor on.
      platform::TakeOwnDescriptorTable();
      walk();
    });
  } catch (const std::system_error&) {
    walk();  // no thread for it: the whole walk first, then the search
  }
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{walker};

  // Names are shown from two files on; threads help from kThreadedFrom.
  const auto [files, complete] = threaded.AwaitRuns(kThreadedFrom / kRunFiles);
  search.namesShown = options.withFilename || (!options.noFilename && files >= 2);
  threaded.Search(complete && files < kThreadedFrom ? 0 : helpers);
  if (walker.joinable()) walker.join();
  if (failed) std::rethrow_exception(failed);
  search.notes.insert(notesBefore, walkNotes);
}
