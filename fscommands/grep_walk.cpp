#include "fscommands/grep_walk.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cores.h"
#include "platform/searched_file.h"
#include "platform/thread_files.h"
#include "support/line_cancel.h"
#include "support/live_state.h"
#include "support/unversioned_names.h"

namespace {

constexpr std::size_t kMostWalkers = 8;

// Joins like JoinPath, appending to text.
void AppendWalked(std::string& text, std::string_view first, std::string_view second) {
  text += first;
  if (!first.empty() && !second.empty() && first.back() != '/') text += '/';
  text += second;
}

// The order a folder's entries take in the sorted list: a folder's files
// all follow its name and a "/", so it sorts as that text.
bool ListedBefore(const std::string& names, const platform::SearchedEntry& a, const platform::SearchedEntry& b) {
  const std::string_view x(names.data() + a.name, a.size);
  const std::string_view y(names.data() + b.name, b.size);
  const std::size_t common = std::min(x.size(), y.size());
  const int order = x.substr(0, common).compare(y.substr(0, common));
  if (order != 0) return order < 0;
  auto after = [](std::string_view name, std::size_t at, const platform::SearchedEntry& entry) -> int {
    if (at < name.size()) return static_cast<unsigned char>(name[at]);
    return entry.kind == platform::FileKind::Dir ? '/' : -1;
  };
  return after(x, common, a) < after(y, common, b);
}

struct Folder;

// One entry of a listed folder as the list takes it.
struct Item {
  enum class Kind { kFile, kLive, kFolder };
  std::size_t name = 0;  // in the folder's names
  std::uint32_t size = 0;
  Kind kind = Kind::kFile;
  std::string_view liveType;   // kLive: the pseudo file system mounted there
  Folder* folder = nullptr;    // kFolder: the folder to enter
};

enum class FolderState { kOpen, kClaimed, kListed };

// One folder of the tree. path and rel are set when it is found; names and
// items by the thread that claimed it, read by the walk's thread once
// the folder is listed (state, under the walk's mutex, orders the two).
struct Folder {
  std::string path;  // absolute
  std::string rel;   // below the walked root, "" for the root
  bool top = false;  // the root itself: opened through a link
  FolderState state = FolderState::kOpen;
  std::string names;
  std::vector<Item> items;
};

class TreeWalk {
 public:
  TreeWalk(const std::unordered_set<std::string>& storeRoots, const std::string& root, const CancelToken& cancel)
      : storeRoots_(storeRoots), live_(root), cancel_(cancel) {
    Folder& top = folders_.emplace_back();
    top.path = root;
    top.top = true;
  }

  void Run(std::string_view displayRoot, const GrepWalkSink& take, std::string* notes) {
    Folder& top = folders_.front();
    {
      std::lock_guard<std::mutex> hold(lock_);
      top.state = FolderState::kClaimed;
    }
    List(top);
    std::vector<std::thread> helpers;
    std::size_t wanted = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      top.state = FolderState::kListed;
      wanted = std::min(std::min(platform::UsableCores(), kMostWalkers) - 1, open_.size());
    }
    for (std::size_t i = 0; i < wanted; ++i) {
      try {
        helpers.emplace_back([this] {
          // A helper opens and closes many folders and hands no descriptor
          // on: its own table spares each the lock of the shared one.
          platform::TakeOwnDescriptorTable();
          Help();
        });
      } catch (const std::system_error&) {
        break;  // the walk goes on with the threads it has
      }
    }
    try {
      std::string path = top.path;
      std::string rel;
      Emit(top, displayRoot, take, notes, path, rel);
    } catch (...) {
      Stop(helpers);
      throw;
    }
    Stop(helpers);
  }

 private:
  // Lists the claimed folder into its record; found subfolders join the
  // open ones. Nothing is listed once the line's caller has left.
  void List(Folder& folder) {
    if (cancel_.Raised()) return;
    std::vector<platform::SearchedEntry> entries;
    if (!platform::ListSearchedFolder(folder.path.c_str(), folder.top, folder.names, entries)) return;
    const std::string& names = folder.names;
    std::sort(entries.begin(), entries.end(), [&names](const platform::SearchedEntry& a, const platform::SearchedEntry& b) {
      return ListedBefore(names, a, b);
    });
    std::vector<Folder*> found;
    std::string path;
    std::string rel;
    folder.items.reserve(entries.size());
    for (const platform::SearchedEntry& entry : entries) {
      const std::string_view name(names.data() + entry.name, entry.size);
      if (NeverVersionedName(name) || entry.kind == platform::FileKind::Link) continue;
      Item item;
      item.name = entry.name;
      item.size = entry.size;
      rel.clear();
      AppendWalked(rel, folder.rel, name);
      if (const std::string_view type = live_.TypeAt(rel); !type.empty()) {
        item.kind = Item::Kind::kLive;
        item.liveType = type;
      } else if (entry.kind == platform::FileKind::Dir) {
        path.assign(folder.path);
        if (path.empty() || path.back() != '/') path += '/';
        path += name;
        if (storeRoots_.count(path) != 0) continue;
        item.kind = Item::Kind::kFolder;
        Folder* child = nullptr;
        {
          std::lock_guard<std::mutex> hold(lock_);
          child = &folders_.emplace_back();
        }
        child->path = path;
        child->rel = rel;
        item.folder = child;
        found.push_back(child);
      }
      folder.items.push_back(item);
    }
    if (found.empty()) return;
    std::lock_guard<std::mutex> hold(lock_);
    // Last in, first taken: the first subfolder is listed next, as the
    // walk's thread will want it.
    open_.insert(open_.end(), found.rbegin(), found.rend());
    more_.notify_all();
  }

  // A helper: lists open folders until the walk stops.
  void Help() {
    for (;;) {
      Folder* folder = nullptr;
      {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
          while (!open_.empty() && open_.back()->state != FolderState::kOpen) open_.pop_back();
          if (!open_.empty() || stopping_) break;
          more_.wait(hold);
        }
        if (open_.empty()) return;
        folder = open_.back();
        open_.pop_back();
        folder->state = FolderState::kClaimed;
      }
      bool listed = true;
      try {
        List(*folder);
      } catch (...) {
        listed = false;  // out of memory: the walk's thread lists it again
      }
      std::lock_guard<std::mutex> hold(lock_);
      if (listed) {
        folder->state = FolderState::kListed;
      } else {
        folder->names.clear();
        folder->items.clear();
        folder->state = FolderState::kOpen;
      }
      listed_.notify_all();
      if (!listed) return;
    }
  }

  // Waits until the folder is listed, listing it here when nobody has.
  void Await(Folder& folder) {
    std::unique_lock<std::mutex> hold(lock_);
    listed_.wait(hold, [&folder] { return folder.state != FolderState::kClaimed; });
    if (folder.state == FolderState::kListed) return;
    folder.state = FolderState::kClaimed;
    hold.unlock();
    List(folder);
    hold.lock();
    folder.state = FolderState::kListed;
  }

  // The folder's files to take, depth first; path and rel are the folder's
  // and come back as they were. False once take ended the walk.
  bool Emit(Folder& folder, std::string_view displayRoot, const GrepWalkSink& take, std::string* notes,
            std::string& path, std::string& rel) {
    Await(folder);
    const std::size_t pathSize = path.size();
    const std::size_t relSize = rel.size();
    for (const Item& item : folder.items) {
      const std::string_view name(folder.names.data() + item.name, item.size);
      if (path.empty() || path.back() != '/') path += '/';
      path += name;
      if (!rel.empty()) rel += '/';
      rel += name;
      switch (item.kind) {
        case Item::Kind::kLive:
          if (notes != nullptr) {
            std::string shown;
            AppendWalked(shown, displayRoot, rel);
            *notes += "grep: " + LiveEntryNote(shown, item.liveType) + ", skipped\n";
          }
          break;
        case Item::Kind::kFile:
          if (!take(rel, path)) return false;
          break;
        case Item::Kind::kFolder:
          if (!Emit(*item.folder, displayRoot, take, notes, path, rel)) return false;
          break;
      }
      path.resize(pathSize);
      rel.resize(relSize);
    }
    // Its names are in the list now.
    std::string().swap(folder.names);
    std::vector<Item>().swap(folder.items);
    return true;
  }

  void Stop(std::vector<std::thread>& helpers) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      more_.notify_all();
    }
    for (std::thread& helper : helpers) helper.join();
  }

  const std::unordered_set<std::string>& storeRoots_;
  const LiveEntries live_;  // the walked root's, read once; only read after
  const CancelToken cancel_;
  // lock_ guards folders_ (its growth), open_, stopping_ and every folder's
  // state.
  std::mutex lock_;
  std::condition_variable more_;    // helpers wait for open folders
  std::condition_variable listed_;  // the walk's thread waits for a folder
  std::deque<Folder> folders_;      // never moves a folder
  std::vector<Folder*> open_;       // found, maybe claimed since
  bool stopping_ = false;
};

}  // namespace

void WalkGrepFolder(const std::unordered_set<std::string>& storeRoots, const std::string& root,
                    std::string_view displayRoot, const GrepWalkSink& take, std::string* notes,
                    const CancelToken& cancel) {
  TreeWalk walk(storeRoots, root, cancel);
  walk.Run(displayRoot, take, notes);
}

void WalkGrepFolder(const std::unordered_set<std::string>& storeRoots, const std::string& root,
                    std::string_view displayRoot, GrepFileList& out, std::string* notes) {
  WalkGrepFolder(storeRoots, root, displayRoot, [&](std::string_view below, const std::string& path) {
    out.Add(nullptr, displayRoot, below, path, {});
    return true;
  }, notes, CurrentLineCancel());
}
