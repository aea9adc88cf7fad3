#include "fscommands/file_watch.h"

#include <algorithm>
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
#include "platform/files.h"
#include "platform/inotify.h"
#include "platform/safe_open.h"
#include "support/disk_io.h"
#include "support/live_state.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "vcstore/enrolment_lists.h"
#include "vcstore/history.h"
#include "vcstore/loader_chains.h"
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
// changes. `turn` guards `baseline` and every archiving of the file's bytes
// (the watch thread's, a revert's), so the two never interleave; it is
// taken after the console's watchMutex, never before. `gone` and `running`
// are read by other threads.
struct FileWatch : WatchEntry {
  std::string path;
  std::string dir;
  std::string name;
  std::string mirror;
  std::mutex turn;
  std::string baseline;
  std::atomic<bool> gone{false};
  // Notifications of the file's folder; null when inotify refused, and the
  // watch then polls.
  std::unique_ptr<platform::FolderChanges> changes;
};

std::string ArchiveDirOf(const std::string& mirror) {
  return JoinPath(ParentPath(mirror), ArchiveFolderName(BaseName(mirror)));
}

// A watched file's archived copies by number, as a store's load lays its
// chain out (LayOutArchives): no history lines name them, so the chain made
// the numbers its index names (and a run of copies right after them, a
// crash before their line), every standing number in a folder from before
// the index; once this process counts the chain's numbers, exactly those
// (a folder or index removed while the watch runs). A gone copy is a hole
// at its number, a number passed over is none, and a copy no number of the
// chain explains (past a gap, of another size than its line names, not a
// regular file) is no version. Read-only; call with the watch's turn held
// once it runs.
struct WatchedCopies {
  std::vector<CopySlot> copies;  // rising, one per number of the chain
  std::int32_t highest = 0;      // the chain's highest number: the current bytes come after it
  std::vector<std::int32_t> passedOver;  // the numbers its index says it passed over
};

WatchedCopies ReadWatchedCopies(const std::string& archiveDir, const std::string& name) {
  WatchedCopies read;
  ArchiveShelf shelf;
  shelf.dir = archiveDir;
  shelf.stem = MachineryStem(name);
  shelf.index = ReadArchiveIndex(archiveDir);
  const bool indexed = platform::Lstat(JoinPath(archiveDir, kArchiveIndexName)).kind != platform::FileKind::None;
  for (auto& [number, path] : ListArchivedVersions(archiveDir, name)) {
    const platform::FileStat st = platform::Lstat(path);
    const bool regular = st.kind == platform::FileKind::File;
    read.copies.push_back(CopySlot{std::move(path), number, regular, regular ? st.size : 0});
  }
  const std::int32_t known = KnownArchiveNumber(archiveDir);
  const std::size_t holesAtMost =
      static_cast<std::size_t>(std::max(known, shelf.index.highest)) + read.copies.size();
  std::vector<std::string> strays;
  read.highest = LayOutArchives(read.copies, shelf, 0, indexed, holesAtMost, &strays);
  read.passedOver = shelf.index.passedOver;
  if (known > 0) {
    // While this process counts the chain's numbers, they are all there is:
    // a copy past them is none of its own (the copies in flight are made
    // under the watch's turn, which its readers hold), and a number it made
    // that no copy or line shows any more is a hole.
    std::erase_if(read.copies, [known](const CopySlot& copy) { return copy.archiveNumber > known; });
    for (std::int32_t n = read.highest + 1; n > 0 && n <= known; ++n) {
      if (shelf.index.PassedOver(n)) continue;
      read.copies.push_back(CopySlot{JoinPath(archiveDir, shelf.stem + ".xx" + std::to_string(n)), n, false, 0, true});
    }
    read.highest = known;
  }
  return read;
}

// What one comparison of the file with its baseline did.
enum class Compared {
  kSame,      // nothing changed (or nothing may be taken now)
  kTaken,     // the prior bytes were archived and the change adopted
  kFailed,    // the prior bytes could not be archived: the baseline stays
};

// Compares the file with the baseline once and archives the prior bytes of
// a change. A failed archive keeps the baseline so the next check tries
// again. Call with entry.turn held.
Compared CompareWatchedFile(FileWatch& entry) {
  // A pseudo file system mounted on the file (or a folder above it) since
  // it was watched shows the machine's live state, not the file, which is
  // still there: its history stays as it is and nothing is taken until the
  // mount is gone.
  if (LiveStateOf(entry.path).live()) return Compared::kSame;
  // Never waits on the file: one that became a FIFO or a device reads as
  // "not readable" and the baseline stays until a regular file is back.
  std::string current;
  if (platform::ReadRegularFile(entry.path, current) == platform::RegularRead::Ok) {
    const bool same = current == entry.baseline;
    if (entry.gone.exchange(false)) {
      // Back after a delete: its final bytes are archived already.
      if (same) return Compared::kSame;
    } else {
      if (same) return Compared::kSame;
      if (!WriteNextArchiveVersion(entry.mirror, entry.baseline)) {
        std::fprintf(stderr, "warning: watch archive failed for '%s' \xe2\x80\x94 keeping baseline, will retry\n",
                     entry.path.c_str());
        return Compared::kFailed;
      }
    }
    entry.baseline = std::move(current);
    WriteFileAtomic(entry.mirror, entry.baseline);
    return Compared::kTaken;
  }
  if (entry.gone.load() || PathExists(entry.path)) return Compared::kSame;
  if (!WriteNextArchiveVersion(entry.mirror, entry.baseline)) {
    std::fprintf(stderr,
                 "warning: watch could not archive final bytes of '%s' \xe2\x80\x94 not advancing baseline, will "
                 "retry\n",
                 entry.path.c_str());
    return Compared::kFailed;
  }
  entry.gone.store(true);
  return Compared::kTaken;
}

void ArchiveWatchedFile(FileWatch& entry) {
  std::lock_guard<std::mutex> hold(entry.turn);
  CompareWatchedFile(entry);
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
  const WatchedCopies archived = ReadWatchedCopies(ArchiveDirOf(entry.mirror), entry.name);
  std::string newest;
  if (!archived.copies.empty() && !archived.copies.back().missing &&
      platform::ReadRegularFile(archived.copies.back().path, newest) == platform::RegularRead::Ok && newest == prior) {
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
    const ArchiveName copy = NextArchivePath(folder, BaseName(mirror));
    if (copy.path.empty()) return false;
    const platform::Status made = platform::CreateFileExclusively(copy.path, bytes);
    if (made.AlreadyExists()) continue;
    if (!made.ok()) return false;
    NoteArchived(copy.path);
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
  // The numbers the chain made, as its folder shows them now: the copies
  // archived from here on follow them, whatever becomes of the folder.
  const std::string archiveDir = ArchiveDirOf(entry->mirror);
  const WatchedCopies made = ReadWatchedCopies(archiveDir, entry->name);
  ChainMadeNumbers(archiveDir, made.highest, made.passedOver);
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

namespace {

// The watch of the name (as `watch` reads it), or null. Call with the
// console's watchMutex held: the entry lives while it is listed.
FileWatch* FindWatch(Console& console, const std::string& name) {
  const std::string abs = ResolveAbsolutePath(Trim(name));
  if (abs.empty()) return nullptr;
  for (const std::unique_ptr<WatchEntry>& watched : console.fileWatches) {
    auto& entry = static_cast<FileWatch&>(*watched);
    if (PathEqualsNoCase(entry.path, abs)) return &entry;
  }
  return nullptr;
}

// The chain of a watch's mirror: a version per number of its archived
// copies (a gone copy's version unreadable), then the current bytes unless
// the file is gone.
std::unique_ptr<mrw::File> ChainOfMirror(const std::string& abs, const std::string& mirror,
                                         const std::string& fileName, bool gone) {
  auto chain = std::make_unique<mrw::File>();
  chain->name = abs;
  const InternedAuthor by(MakeAuthorField("watch"));
  auto add = [&](std::uint32_t number, const std::string& copy, bool stands) {
    std::string bytes;
    const bool read = stands && platform::ReadRegularFile(copy, bytes) == platform::RegularRead::Ok;
    chain->history.emplace_back(number, by, DateTimeField{}, SharedBytes(std::move(bytes)), false);
    chain->history.back().unreadable = !read;
    if (!read && stands) chain->history.back().onDisk.Set(copy, 0);
  };
  const WatchedCopies archived = ReadWatchedCopies(ArchiveDirOf(mirror), fileName);
  for (const CopySlot& copy : archived.copies) {
    add(static_cast<std::uint32_t>(copy.archiveNumber), copy.path, !copy.missing);
  }
  if (!gone && archived.highest < INT32_MAX) add(static_cast<std::uint32_t>(archived.highest) + 1, mirror, true);
  if (chain->history.empty()) return nullptr;
  chain->versionNumber = chain->history.back().version;
  chain->workingBytes = chain->history.back().bytes;
  return chain;
}

}  // namespace

std::unique_ptr<mrw::File> WatchedFileChain(Console& console, const std::string& name) {
  std::lock_guard<std::mutex> listed(console.watchMutex);
  FileWatch* entry = FindWatch(console, name);
  if (entry == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(entry->turn);
  return ChainOfMirror(entry->path, entry->mirror, entry->name, entry->gone.load());
}

std::string WriteWatchedFile(Console& console, const std::string& name, const std::string& bytes,
                             std::uint32_t& version) {
  std::lock_guard<std::mutex> listed(console.watchMutex);
  FileWatch* found = FindWatch(console, name);
  if (found == nullptr) return "ERROR: no watched file: " + name;
  FileWatch& entry = *found;
  std::lock_guard<std::mutex> hold(entry.turn);
  // What the file holds now that the watch has not taken yet is a version
  // before this write, never lost under it.
  if (CompareWatchedFile(entry) == Compared::kFailed) {
    return "ERROR: the change " + entry.path + " holds could not be archived first; nothing written";
  }
  const platform::FileStat standing = platform::Lstat(entry.path);
  if (standing.kind != platform::FileKind::File && standing.kind != platform::FileKind::None) {
    return "ERROR: not a regular file: " + entry.path + "; nothing written";
  }
  const bool gone = entry.gone.load();
  if (gone || bytes != entry.baseline) {
    // The bytes it holds become an archived version first (a gone file's
    // final bytes are archived already).
    if (!gone && !WriteNextArchiveVersion(entry.mirror, entry.baseline)) {
      return "ERROR: the bytes of " + entry.path + " could not be archived; nothing written";
    }
    std::string temp;
    const unsigned mode = standing.kind == platform::FileKind::File ? standing.permissions : 0666;
    if (const platform::Status written = platform::WriteFileForRename(entry.path, bytes, temp, mode); !written) {
      return "ERROR: cannot write " + entry.path + ": " + written.Reason();
    }
    if (const platform::Status promoted = platform::PromoteFile(temp, entry.path); !promoted) {
      platform::RemoveFile(temp);
      return "ERROR: cannot write " + entry.path + ": " + promoted.Reason();
    }
    entry.baseline = bytes;
    entry.gone.store(false);
    WriteFileAtomic(entry.mirror, entry.baseline);
  }
  const std::unique_ptr<mrw::File> chain = ChainOfMirror(entry.path, entry.mirror, entry.name, false);
  version = chain ? chain->version() : 0;
  return std::string();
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
