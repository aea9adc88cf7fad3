#include "vcstore/folder_walk.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/cores.h"
#include "platform/memory.h"
#include "platform/thread_files.h"

namespace {

// One folder met by the walk. The thread that lists it fills `files`,
// `listed` and `subfolders`; nobody else touches those until the walk ends.
// `rel` is constant once the folder is queued.
struct WalkedFolder {
  std::string rel;
  std::vector<ScannedFile> files;
  std::vector<std::size_t> subfolders;  // indexes into Walk::folders_, in walk order
  bool listed = false;
  bool visited = false;  // its lister returned (set under the walk's lock)
};

constexpr std::size_t kMostThreads = 8;
// Helpers join once this many folders wait: a walk of a folder or two never
// pays for starting threads.
constexpr std::size_t kWaitingBeforeHelpers = 4;
// A walk that met this many folders or files is a large tree's: each
// thread that lists from then on readies its heap for the paths it will
// make (a few thousand files' worth), once.
constexpr std::size_t kFoldersOfALargeWalk = 512;
constexpr std::size_t kFilesOfALargeWalk = 8192;
constexpr std::size_t kLargeWalkHeap = std::size_t{8} << 20;

class Walk {
 public:
  Walk(const FolderLister& list, const SettledFiles& settled) : list_(list), settled_(settled) {}

  ~Walk() {
    for (std::thread& helper : helpers_) helper.join();
  }

  // Lists every folder of the tree from rel, this thread taking part.
  void Run(const std::string& rel) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      folders_.emplace_back().rel = rel;
      waiting_.push_back(0);
      settling_.push_back(0);
    }
    Work(true);
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
    if (failure_) std::rethrow_exception(failure_);
  }

  // The walk's result as one thread's depth-first walk meets it. Called once
  // every thread is done.
  void JoinInto(TreeScan& out) {
    std::size_t files = out.files.size();
    for (const WalkedFolder& folder : folders_) files += folder.files.size();
    out.files.reserve(files);
    // Preorder over an explicit stack: a deep tree needs no deep recursion.
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
      WalkedFolder& folder = folders_[stack.back()];
      stack.pop_back();
      std::move(folder.files.begin(), folder.files.end(), std::back_inserter(out.files));
      std::vector<ScannedFile>().swap(folder.files);
      if (!folder.listed) out.unlistedFolders.push_back(folder.rel);
      stack.insert(stack.end(), folder.subfolders.rbegin(), folder.subfolders.rend());
    }
  }

 private:
  // Lists folders until none waits and no thread holds one (a folder held
  // may yield more). The thread in Run starts the helpers once the queue
  // grows.
  void Work(bool starter) {
    std::unique_lock<std::mutex> hold(lock_);
    bool heapReady = false;
    for (;;) {
      wake_.wait(hold, [this] { return !waiting_.empty() || busy_ == 0 || failure_; });
      if (failure_ || waiting_.empty()) return;  // failed, or nothing left and no thread busy: done
      List(hold, heapReady);
      if (starter && helpers_.empty() && waiting_.size() >= kWaitingBeforeHelpers) StartHelpers();
    }
  }

  // Lists the next waiting folder, lock_ released meanwhile. `heapReady`
  // is the calling thread's: whether it readied its heap for a large walk.
  void List(std::unique_lock<std::mutex>& hold, bool& heapReady) {
    const std::size_t index = waiting_.back();
    waiting_.pop_back();
    ++busy_;
    // Elements of a deque stay where they are as it grows.
    WalkedFolder& folder = folders_[index];
    const bool large = folders_.size() >= kFoldersOfALargeWalk || filesMet_ >= kFilesOfALargeWalk;
    hold.unlock();
    if (large && !heapReady) {
      platform::PrepareThreadHeap(kLargeWalkHeap);
      heapReady = true;
    }
    std::vector<std::string> subfolders;
    try {
      folder.listed = list_(folder.rel, folder.files, subfolders);
    } catch (...) {
      // The walk stops; Run hands the failure on once every thread is done.
      hold.lock();
      if (!failure_) failure_ = std::current_exception();
      --busy_;
      wake_.notify_all();
      return;
    }
    hold.lock();
    filesMet_ += folder.files.size();
    folder.subfolders.reserve(subfolders.size());
    for (std::string& subfolder : subfolders) {
      folder.subfolders.push_back(folders_.size());
      folders_.emplace_back().rel = std::move(subfolder);
    }
    // Queued last-first so that the first subfolder is taken next: the
    // queue stays short and the walk goes depth first.
    waiting_.insert(waiting_.end(), folder.subfolders.rbegin(), folder.subfolders.rend());
    folder.visited = true;
    if (settled_) Settle(hold);
    --busy_;
    // This thread goes on with one of them; sleepers are woken only for the
    // rest, not all of them per folder listed.
    if (busy_ == 0 && waiting_.empty()) {
      wake_.notify_all();  // the walk is done
    } else {
      for (std::size_t i = 1; i < folder.subfolders.size(); ++i) wake_.notify_one();
    }
  }

  // Hands on the files of the folders next in walk order that are listed
  // now: the same preorder as JoinInto, one step at a time. lock_ held on
  // entry and on return, released while the files are handed on, so that
  // the other threads go on listing meanwhile. One thread at a time hands
  // on: a thread that finds another doing so leaves it the folders it
  // listed, which that one takes up before it stops.
  void Settle(std::unique_lock<std::mutex>& hold) {
    if (settler_) return;
    settler_ = true;
    for (;;) {
      settleBatch_.clear();
      while (!settling_.empty()) {
        const WalkedFolder& folder = folders_[settling_.back()];
        if (!folder.visited) break;
        settling_.pop_back();
        if (!folder.files.empty()) settleBatch_.push_back(&folder);
        settling_.insert(settling_.end(), folder.subfolders.rbegin(), folder.subfolders.rend());
      }
      if (settleBatch_.empty()) break;
      // A listed folder's files stay as they are until the walk ends, and
      // elements of a deque stay where they are as it grows.
      hold.unlock();
      for (const WalkedFolder* folder : settleBatch_) settled_(folder->files);
      hold.lock();
    }
    settler_ = false;
  }

  // Called with lock_ held, by the thread in Run.
  void StartHelpers() {
    const std::size_t cores = platform::UsableCores();
    const std::size_t helpers = std::min(kMostThreads, cores) - 1;
    for (std::size_t i = 0; i < helpers; ++i) {
      try {
        helpers_.emplace_back([this] { Work(false); });
      } catch (const std::system_error&) {
        break;  // the walk goes on with the threads it has
      }
    }
  }

  // Constant after construction.
  const FolderLister& list_;
  const SettledFiles& settled_;
  // Only the thread in Run starts and joins helpers: helpers_ needs no lock.
  std::vector<std::thread> helpers_;
  // lock_ guards everything below.
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<WalkedFolder> folders_;  // [0] is the walk's first folder
  std::vector<std::size_t> waiting_;  // folders still to list; the next one last
  std::vector<std::size_t> settling_; // walk order from the first folder not handed on; the next one last
  bool settler_ = false;              // a thread hands on files (Settle)
  std::vector<const WalkedFolder*> settleBatch_;  // what the settler hands on now; the settler's alone
  std::exception_ptr failure_;        // what a lister threw; the walk stops
  std::size_t busy_ = 0;              // threads listing a folder right now
  std::size_t filesMet_ = 0;          // in the folders listed so far
};

}  // namespace

void WalkFolders(const std::string& rel, const FolderLister& list, TreeScan& out, const SettledFiles& settled) {
  Walk walk(list, settled);
  walk.Run(rel);
  walk.JoinInto(out);
}

void WalkedChunks::Add(const std::vector<ScannedFile>& files) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const ScannedFile& file : files) {
    filling_.bytes.append(file.path);
    filling_.ends.push_back(filling_.bytes.size());
    if (filling_.ends.size() == chunk_) Publish();
  }
  settled_ += files.size();
  changed_.notify_all();
}

void WalkedChunks::End() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!filling_.ends.empty()) Publish();
  ended_ = true;
  changed_.notify_all();
}

void WalkedChunks::Publish() {
  const std::size_t bytes = filling_.bytes.size();
  ready_.push_back(std::move(filling_));
  // The next chunk's paths are about as long as this one's: its block is
  // made once at that size instead of growing path by path.
  filling_ = Chunk();
  filling_.bytes.reserve(bytes + bytes / 8);
  filling_.ends.reserve(ready_.back().ends.size());
}

bool WalkedChunks::Next(std::size_t& begin, std::vector<std::string>& paths) {
  Chunk taken;
  {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return !ready_.empty() || ended_; });
    if (ready_.empty()) return false;
    taken = std::move(ready_.front());
    ready_.pop_front();
    begin = taken_++ * chunk_;
  }
  paths.resize(taken.ends.size());
  std::size_t from = 0;
  for (std::size_t k = 0; k < taken.ends.size(); ++k) {
    paths[k].assign(taken.bytes, from, taken.ends[k] - from);
    from = taken.ends[k];
  }
  return true;
}

std::size_t WalkedChunks::WaitFor(std::size_t files) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return settled_ >= files || ended_; });
  return settled_;
}

void RunOnWalkedChunks(WalkedChunks& chunks, std::size_t chunk, const std::function<void(std::size_t)>& perThread) {
  constexpr std::size_t kChunksBeforeThreads = 16;
  chunk = std::max<std::size_t>(1, chunk);
  const std::size_t settled = chunks.WaitFor(kChunksBeforeThreads * chunk);
  const std::size_t cores = platform::UsableCores();
  const std::size_t settledChunks = (settled + chunk - 1) / chunk;
  if (settledChunks < 2) {
    perThread(1);
    return;
  }
  const std::size_t threads = std::min({settledChunks / 2, kMostThreads, cores});
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    try {
      workers.emplace_back([&perThread, threads] {
        platform::TakeOwnDescriptorTable();
        perThread(threads);
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (workers.empty()) perThread(1);
  for (std::thread& worker : workers) worker.join();
}
