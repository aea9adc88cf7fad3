#include "fscommands/file_watch.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fscommands/arguments.h"
#include "fscommands/enrolment.h"
#include "interpreter/console.h"
#include "interpreter/line_router.h"
#include "platform/exclusive_file.h"
#include "platform/inotify.h"
#include "platform/safe_open.h"
#include "support/disk_io.h"
#include "support/live_state.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "vcstore/enrolment_lists.h"
#include "vcstore/history.h"
#include "vcstore/mirror.h"
#include "vcstore/node.h"
#include "vcstore/store.h"

namespace {

constexpr int kWaitMs = 250;         // a stop is seen within this
constexpr int kSettleMs = 150;       // lets a writer finish before the file is read
constexpr int kQuietChecks = 4;      // quiet waits before an unprompted comparison (about 1 s)
constexpr int kPollSlices = 10;      // polling mode: 10 x 100 ms between comparisons
constexpr int kPollSliceMs = 100;

// One watched file. Constant after WatchFile: path, dir, name, mirror,
// changes. `baseline` belongs to the watch thread once it runs; `gone` and
// `running` are read by other threads.
struct FileWatch : WatchEntry {
  std::string path;
  std::string dir;
  std::string name;
  std::string mirror;
  std::string baseline;
  std::atomic<bool> gone{false};
  // Notifications of the file's folder; null when inotify refused, and the
  // watch then polls.
  std::unique_ptr<platform::FolderChanges> changes;
};

std::string ArchiveDirOf(const std::string& mirror) {
  return JoinPath(ParentPath(mirror), ArchiveFolderName(BaseName(mirror)));
}

// Compares the file with the baseline once and archives the prior bytes of
// a change; true when something was archived or adopted. A failed archive
// keeps the baseline so the next check tries again.
bool ArchiveWatchedFile(FileWatch& entry) {
  // A pseudo file system mounted on the file (or a folder above it) since
  // it was watched shows the machine's live state, not the file, which is
  // still there: its history stays as it is and nothing is taken until the
  // mount is gone.
  if (LiveStateOf(entry.path).live()) return false;
  // Never waits on the file: one that became a FIFO or a device reads as
  // "not readable" and the baseline stays until a regular file is back.
  std::string current;
  if (platform::ReadRegularFile(entry.path, current) == platform::RegularRead::Ok) {
    const bool same = current == entry.baseline;
    if (entry.gone.exchange(false)) {
      // Back after a delete: its final bytes are archived already.
      if (same) return false;
    } else {
      if (same) return false;
      if (!WriteNextArchiveVersion(entry.mirror, entry.baseline)) {
        std::fprintf(stderr, "warning: watch archive failed for '%s' \xe2\x80\x94 keeping baseline, will retry\n",
                     entry.path.c_str());
        return false;
      }
    }
    entry.baseline = std::move(current);
    WriteFileAtomic(entry.mirror, entry.baseline);
    return true;
  }
  if (entry.gone.load() || PathExists(entry.path)) return false;
  if (!WriteNextArchiveVersion(entry.mirror, entry.baseline)) {
    std::fprintf(stderr,
                 "warning: watch could not archive final bytes of '%s' \xe2\x80\x94 not advancing baseline, will "
                 "retry\n",
                 entry.path.c_str());
    return false;
  }
  entry.gone.store(true);
  return true;
}

// The watch thread: every burst of changes in the folder (after the writer
// settled) and every quiet second compares the one file. Without
// notifications it polls once a second.
void FileWatchThread(FileWatch& entry) {
  platform::FolderChanges* changes = entry.changes.get();
  if (changes != nullptr && changes->WatchTree(entry.dir, platform::FolderChanges::Reach::FolderOnly)) {
    int quiet = 0;
    while (entry.running.load()) {
      const platform::TreeChanges seen = changes->Wait(kWaitMs);
      if (!entry.running.load()) break;
      if (seen.failed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
        continue;
      }
      if (seen.changed || seen.rescan) {
        changes->Pause(kSettleMs);
        changes->Wait(0);  // what the writer did while it settled
        if (seen.rescan) changes->WatchTree(entry.dir, platform::FolderChanges::Reach::FolderOnly);
        ArchiveWatchedFile(entry);
        quiet = 0;
      } else if (!seen.woken && ++quiet >= kQuietChecks) {
        ArchiveWatchedFile(entry);
        quiet = 0;
      }
    }
    return;
  }
  while (entry.running.load()) {
    ArchiveWatchedFile(entry);
    for (int slice = 0; slice < kPollSlices && entry.running.load(); ++slice) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
    }
  }
}

// The first enrolled store whose root holds the path, or "".
std::string CoveringRoot(Console& console, const std::string& path) {
  for (const ConsoleOwned<VcStore>& store : console.enrolledStores) {
    const std::string root = store->GetDiskRoot();
    if (!root.empty() && IsUnderRoot(path, root)) return root;
  }
  return std::string();
}

// A mirror copy left by an earlier watch holds the file's last accepted
// bytes. When the file changed since (while no resident watched it, or
// between an unwatch and this watch) those bytes are archived before the
// new baseline replaces them, unless the newest archived version holds them
// already (the file was deleted, its final bytes archived, and made again).
// False only when they needed an archive that could not be written.
bool ArchivePriorBytes(const FileWatch& entry) {
  std::string prior;
  if (platform::ReadRegularFile(entry.mirror, prior) != platform::RegularRead::Ok) return true;
  if (prior == entry.baseline) return true;
  const auto archived = ListArchivedVersions(ArchiveDirOf(entry.mirror), entry.name);
  std::string newest;
  if (!archived.empty() && platform::ReadRegularFile(archived.back().second, newest) == platform::RegularRead::Ok &&
      newest == prior) {
    return true;
  }
  return WriteNextArchiveVersion(entry.mirror, prior);
}

std::string FramedTurn(Console& console, const std::string& word, const std::string& args,
                       std::string (*run)(Console&, const std::string&)) {
  NestingFrame frame(console);
  const std::string trimmed = Trim(args);
  const std::string reply = run(console, trimmed);
  return RecordCommandResult(console, trimmed.empty() ? word : word + " " + trimmed, reply);
}

std::string WatchPersisted(Console& console, const std::string& path) { return WatchFile(console, path, true); }

}  // namespace

bool WriteNextArchiveVersion(const std::string& mirror, const std::string& bytes) {
  const std::string folder = ArchiveDirOf(mirror);
  if (!MakeDirectories(folder)) return false;
  // Another writer (a watch thread, another process) may take the free N
  // first; then the next free one is tried. Each copy made goes to the
  // folder's index, as a store's do, so a copy removed later leaves exactly
  // its own version unreadable (an index line is one small append: two
  // writers never cut each other's line).
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string copy = NextArchivePath(folder, BaseName(mirror));
    const platform::Status made = platform::CreateFileExclusively(copy, bytes);
    if (made.AlreadyExists()) continue;
    if (!made.ok()) return false;
    NoteArchived(copy);
    return true;
  }
  return false;
}

std::string WatchFile(Console& console, const std::string& pathText, bool persist) {
  const std::string abs = ResolveAbsolutePath(Trim(pathText));
  if (abs.empty()) return "ERROR: usage  watch <file>";
  // The watched-files list is one path per line.
  if (HoldsControlByte(abs)) {
    return "ERROR: cannot watch '" + EscapeLogField(abs) +
           "': a path holding a control character cannot be listed in " + WatchedFilesPath();
  }
  if (!PathExists(abs)) return "ERROR: no such file: " + abs;
  if (const LiveState live = LiveStateOf(abs); live.live()) {
    return "ERROR: " + abs + " " + live.Why() + "; nothing watched";
  }
  if (IsDirectory(abs)) {
    return "ERROR: " + abs + " is a directory \xe2\x80\x94 watch takes ONE file; EnrollVersionControl watches trees";
  }
  if (IsInsideDataRoot(abs)) return "ERROR: refusing to watch inside the tool's own .Marrowin home";
  const std::string covering = CoveringRoot(console, abs);
  if (!covering.empty()) {
    return "OK: already covered \xe2\x80\x94 " + abs + " lives in the enrolled store " + covering;
  }
  {
    std::lock_guard<std::mutex> hold(console.watchMutex);
    for (const std::unique_ptr<WatchEntry>& watched : console.fileWatches) {
      if (PathEqualsNoCase(static_cast<const FileWatch&>(*watched).path, abs)) return "OK: already watching " + abs;
    }
  }
  auto entry = std::make_unique<FileWatch>();
  entry->path = abs;
  entry->dir = ParentPath(abs);
  entry->name = BaseName(abs);
  if (entry->dir.empty()) return "ERROR: cannot resolve the parent directory of " + abs;
  entry->mirror = JoinPath(DataRoot() + "/.versioncontrol/" + SafeFileKey(entry->dir), entry->name);
  // Only regular files, opened without waiting: reading a pipe or a device
  // could block for good.
  switch (platform::ReadRegularFile(abs, entry->baseline)) {
    case platform::RegularRead::Ok:
      break;
    case platform::RegularRead::NotRegular:
      return "ERROR: not a regular file: " + abs;
    default:
      return "ERROR: cannot read " + abs;
  }
  if (!MakeDirectories(ParentPath(entry->mirror))) return "ERROR: cannot create the mirror dir for " + abs;
  if (!ArchivePriorBytes(*entry)) {
    return "ERROR: cannot archive the prior bytes of " + abs + " kept at " + entry->mirror + "; nothing watched";
  }
  WriteFileAtomic(entry->mirror, entry->baseline);
  entry->changes = platform::FolderChanges::Open();
  FileWatch* started = entry.get();
  entry->thread = std::thread(FileWatchThread, std::ref(*started));
  {
    std::lock_guard<std::mutex> hold(console.watchMutex);
    console.fileWatches.push_back(std::move(entry));
  }
  std::string reply = "OK: watching " + abs +
                      " \xe2\x80\x94 live events on this ONE file; every change archives the prior bytes\n  mirror: " +
                      started->mirror;
  if (persist) {
    reply += SaveWatchedFiles(abs, true) ? "\n  listed in: " + WatchedFilesPath()
                                         : "\n  WARNING: could not update " + WatchedFilesPath();
  }
  return reply;
}

std::string UnwatchFile(Console& console, const std::string& pathText) {
  const std::string trimmed = Trim(pathText);
  const std::string abs = ResolveAbsolutePath(trimmed);
  std::unique_ptr<WatchEntry> taken;
  {
    std::lock_guard<std::mutex> hold(console.watchMutex);
    for (auto it = console.fileWatches.begin(); it != console.fileWatches.end(); ++it) {
      if (PathEqualsNoCase(static_cast<const FileWatch&>(**it).path, abs)) {
        taken = std::move(*it);
        console.fileWatches.erase(it);
        break;
      }
    }
  }
  if (!taken) return "OK: was not watching " + (abs.empty() ? trimmed : abs);
  auto& entry = static_cast<FileWatch&>(*taken);
  entry.running.store(false);
  if (entry.changes) entry.changes->Wake();
  if (entry.thread.joinable()) entry.thread.join();
  SaveWatchedFiles(entry.path, false);
  return "OK: unwatched " + entry.path + " (mirror history kept)";
}

std::string ListWatches(Console& console) {
  struct Listed {
    std::string path;
    std::string archiveDir;
    std::string name;
    bool gone;
  };
  std::vector<Listed> listed;
  {
    // Copied out: the archive folders are listed without the mutex.
    std::lock_guard<std::mutex> hold(console.watchMutex);
    for (const std::unique_ptr<WatchEntry>& watched : console.fileWatches) {
      const auto& entry = static_cast<const FileWatch&>(*watched);
      listed.push_back({entry.path, ArchiveDirOf(entry.mirror), entry.name, entry.gone.load()});
    }
  }
  std::string reply = "OK: " + std::to_string(listed.size()) + " watched file(s)";
  if (listed.empty()) {
    return reply + "\n  watch <file> subscribes to one file; EnrollVersionControl <dir> watches a whole tree";
  }
  reply += "\n";
  for (const Listed& entry : listed) {
    const std::size_t archived = ListArchivedVersions(entry.archiveDir, entry.name).size();
    reply += std::string("  ") + (entry.gone ? "gone " : "live ") + entry.path + "  (" + std::to_string(archived) +
             " archived version(s))\n";
  }
  return reply;
}

std::unique_ptr<mrw::File> WatchedFileChain(Console& console, const std::string& name) {
  const std::string abs = ResolveAbsolutePath(Trim(name));
  if (abs.empty()) return nullptr;
  std::string mirror;
  std::string fileName;
  bool gone = false;
  {
    std::lock_guard<std::mutex> hold(console.watchMutex);
    for (const std::unique_ptr<WatchEntry>& watched : console.fileWatches) {
      const auto& entry = static_cast<const FileWatch&>(*watched);
      if (!PathEqualsNoCase(entry.path, abs)) continue;
      mirror = entry.mirror;
      fileName = entry.name;
      gone = entry.gone.load();
      break;
    }
  }
  if (mirror.empty()) return nullptr;
  auto chain = std::make_unique<mrw::File>();
  chain->name = abs;
  const InternedAuthor by(MakeAuthorField("watch"));
  std::uint32_t number = 0;
  auto add = [&](const std::string& copy) {
    std::string bytes;
    const bool read = platform::ReadRegularFile(copy, bytes) == platform::RegularRead::Ok;
    chain->history.emplace_back(++number, by, DateTimeField{}, SharedBytes(std::move(bytes)), false);
    chain->history.back().unreadable = !read;
  };
  for (const auto& archived : ListArchivedVersions(ArchiveDirOf(mirror), fileName)) add(archived.second);
  if (!gone) add(mirror);
  if (chain->history.empty()) return nullptr;
  chain->versionNumber = number;
  chain->workingBytes = chain->history.back().bytes;
  return chain;
}

std::string RunWatchVerb(Console& console, const std::string&, const std::string& args) {
  return FramedTurn(console, "watch", args, WatchPersisted);
}

std::string RunUnwatchVerb(Console& console, const std::string&, const std::string& args) {
  return FramedTurn(console, "unwatch", args, UnwatchFile);
}

std::string RunWatchesVerb(Console& console, const std::string&, const std::string&) {
  NestingFrame frame(console);
  return RecordCommandResult(console, "watches", ListWatches(console));
}
