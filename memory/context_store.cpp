// Appending, loading and rewriting a context's journal, and keeping a
// context in step with other processes that share the data root.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include "memory/context.h"
#include "memory/context_index.h"
#include "memory/journal_format.h"
#include "memory/journal_io.h"
#include "memory/tokens.h"
#include "platform/files.h"
#include "platform/own_temp.h"
#include "platform/private_file_map.h"
#include "support/disk_io.h"
#include "support/paths.h"

namespace {

constexpr std::uint64_t kArenaStep = 1048576;
constexpr unsigned kJournalMode = 0600;  // memos may hold what only their owner should read
// Another process of the data root holds a context's journal for the length
// of one change (milliseconds). One that keeps it longer (stopped, stuck)
// must not stall this process's lines, which wait here holding the
// interpreter (or the worker engine's chat lock): past this the hold goes on
// without the lock, answering from what it has, and a change answers "busy:
// …; try again".
constexpr std::chrono::milliseconds kJournalLockWait{2000};

void GrowArena(MemoryContext& context, std::uint64_t needed) { context.arena.Reserve(needed, context.used); }

// What the file looks like now; kind None when it is missing.
platform::FileStat JournalStat(const MemoryContext& context) { return platform::Stat(context.journalPath); }

void NoteDisk(MemoryContext& context) {
  const platform::FileStat st = JournalStat(context);
  context.diskSize = st.size;
  context.diskInode = st.inode;
  context.diskMtimeNs = st.mtimeNs;
}

std::string Magic() { return std::string(kJournalMagic, kJournalMagicSize); }

std::uint64_t IndexFrom(MemoryContext& context, std::uint64_t from) { return IndexRecordsFrom(context, from); }

// The journal is changed only under its folder's lock: false, with the
// reason in lastError, when the hold could not take it.
bool HoldsDiskLock(MemoryContext& context) {
  if (context.diskLock.Held()) return true;
  context.lastError = context.diskLock.Busy()
                          ? "busy: another process has held the context's journal for over " +
                                std::to_string(kJournalLockWait.count()) + " ms; try again"
                          : "cannot lock the context (" + context.diskLock.Reason() + ")";
  return false;
}

// The folder's lock, waited for at most kJournalLockWait: busy after that.
platform::FileLock TakeJournalLock(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kJournalLockWait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    platform::FileLock lock = platform::FileLock::Acquire(path, platform::LockWait::Try);
    if (lock.Held() || !lock.Busy() || std::chrono::steady_clock::now() >= deadline) return lock;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// Bytes after the last whole record: they are copied aside to the first
// free "data.mem.tornN" and the journal is cut back to its whole records, so
// nothing is ever appended behind a record that cannot be read. When either
// step fails, or the hold has no lock to do it under, the context refuses
// writes instead (a later hold that has the lock reloads and cuts).
void CutTornTail(MemoryContext& context, std::uint64_t wholeEnd) {
  const std::string tail(context.arena.data() + wholeEnd, context.used - wholeEnd);
  context.used = wholeEnd;
  if (!HoldsDiskLock(context)) {
    context.refusal = "journal has an unreadable tail that cannot be cut: " + context.lastError;
    return;
  }
  std::string aside;
  for (int n = 1; n < 100000; ++n) {
    aside = context.journalPath + ".torn" + std::to_string(n);
    if (platform::Stat(aside).kind == platform::FileKind::None && platform::Lstat(aside).kind == platform::FileKind::None) break;
  }
  const platform::Status saved = platform::ReplaceFileAtomically(aside, tail, kJournalMode);
  if (!saved) {
    context.refusal = "journal has an unreadable tail that could not be copied aside (" + saved.Reason() + ")";
    return;
  }
  const platform::Status cut =
      platform::ReplaceFileAtomically(context.journalPath, JournalBytes(context, wholeEnd), kJournalMode);
  if (!cut) {
    context.refusal = "journal has an unreadable tail that could not be cut (" + cut.Reason() + ")";
    return;
  }
  NoteDisk(context);
}

bool LoadJournal(MemoryContext& context);

// Brings the context up to date with data.mem as another process may have
// left it: appended records are indexed, a rewritten file reloaded.
void SyncWithDisk(MemoryContext& context) {
  // A journal cut short in place under the mapping is read again whole,
  // whatever its status says now.
  if (context.arena.Torn()) context.diskInode = 0;
  const platform::FileStat st = JournalStat(context);
  if (st.kind == platform::FileKind::None) {
    if (context.diskInode != 0 || context.used != 0) {
      ClearIndexes(context);  // removed behind our back: the disk is the truth
      context.diskSize = context.diskInode = 0;
      context.diskMtimeNs = 0;
    }
    context.refusal.clear();
    return;
  }
  if (st.kind != platform::FileKind::File) {
    context.refusal = "journal is not a regular file";
    return;
  }
  if (context.refusal.empty() && st.inode == context.diskInode && st.size == context.diskSize &&
      st.mtimeNs == context.diskMtimeNs) {
    return;
  }
  if (context.refusal.empty() && st.kind == platform::FileKind::File && st.inode == context.diskInode &&
      context.diskSize >= kJournalMagicSize && st.size > context.diskSize) {
    std::string added;
    if (platform::ReadFileTail(context.journalPath, st.size - context.diskSize, added) &&
        added.size() == st.size - context.diskSize) {
      const std::uint64_t from = context.used;
      GrowArena(context, context.used + added.size());
      context.arena.Write(from, added.data(), added.size());
      context.used += added.size();
      NoteDisk(context);
      const std::uint64_t end = IndexFrom(context, from);
      if (end < context.used) CutTornTail(context, end);
      return;
    }
  }
  LoadJournal(context);
}

}  // namespace

Arena::Arena() : owned_(new char[kArenaStep]), data_(owned_.get()), size_(kArenaStep) {}

void Arena::Reserve(std::uint64_t needed, std::uint64_t keep) {
  if (needed <= size_) return;
  // At least half as much again, so a growing journal is not copied whole
  // for every MiB it gains.
  needed = std::max(needed, size_ + size_ / 2);
  const std::uint64_t size = (needed + kArenaStep - 1) / kArenaStep * kArenaStep;
  std::unique_ptr<char[]> bytes(new char[size]);
  std::memcpy(bytes.get(), data_, std::min(keep, size_));
  owned_ = std::move(bytes);
  mapped_ = platform::PrivateFileMap();
  skip_ = 0;
  data_ = owned_.get();
  size_ = size;
}

void Arena::Adopt(platform::PrivateFileMap journal, std::uint64_t skip) {
  mapped_ = std::move(journal);
  owned_.reset();
  skip_ = skip;
  data_ = mapped_.data() + skip;
  size_ = mapped_.capacity() - skip;
}

void Arena::Write(std::uint64_t at, const char* bytes, std::uint64_t count) {
  if (owned_ == nullptr) {
    mapped_.Write(skip_ + at, bytes, count);
  } else {
    std::memcpy(data_ + at, bytes, count);
  }
}

void Arena::ReleaseBefore(std::uint64_t end) {
  if (owned_ == nullptr) mapped_.ReleaseBefore(skip_ + end);
}

MemoryContext::MemoryContext() = default;

ContextHold::ContextHold(MemoryContext& context) : context_(context) {
  context_.inProcess.lock();
  if (context_.holdDepth++ > 0 || context_.journalPath.empty()) return;
  const std::string folder = ContextFolder(context_);
  context_.diskLock = TakeJournalLock(JoinPath(folder, "context.lock"));
  if (!context_.diskLock.Held() && !context_.diskLock.Busy()) {
    // The folder was removed behind our back: make it again.
    MakeDirectories(folder);
    context_.diskLock = TakeJournalLock(JoinPath(folder, "context.lock"));
  }
  SyncWithDisk(context_);
}

ContextHold::~ContextHold() {
  if (--context_.holdDepth == 0) context_.diskLock.Release();
  context_.inProcess.unlock();
}

std::string ContextFolder(const MemoryContext& context) {
  const std::size_t slash = context.journalPath.rfind('/');
  return slash == std::string::npos ? "." : context.journalPath.substr(0, slash);
}

bool LoadContext(MemoryContext& context) {
  if (context.journalPath.empty()) return false;
  if (context.holdDepth > 0) return LoadJournal(context);
  // Forget what was seen of the file, so the hold's pick-up reads it whole.
  context.diskSize = context.diskInode = 0;
  context.diskMtimeNs = -1;
  ContextHold hold(context);
  return context.refusal.empty() && context.diskInode != 0;
}

namespace {

// Reads the whole journal into the emptied context; the caller holds it.
bool LoadJournal(MemoryContext& context) {
  // The bytes stay as the arena: the file mapped, not read into a buffer
  // (clearing and filling a fresh buffer's pages was most of the read, and
  // its pages were then held for good), with the room an arena grows into.
  platform::PrivateFileMap journal;
  const platform::Status read = platform::PrivateFileMap::Map(context.journalPath, kArenaStep, journal);
  if (!read) {
    if (!read.NotFound()) context.refusal = "journal cannot be read (" + read.Reason() + ")";
    return false;
  }
  context.refusal.clear();
  ClearIndexes(context);
  NoteDisk(context);
  const std::string_view bytes(journal.data(), journal.fileBytes());
  if (bytes.size() >= kJournalMagicSize && std::memcmp(bytes.data(), kJournalMagic, kJournalMagicSize) == 0) {
    const std::uint64_t records = journal.fileBytes() - kJournalMagicSize;
    context.arena.Adopt(std::move(journal), kJournalMagicSize);
    context.used = records;
    const std::uint64_t end = IndexFrom(context, 0);
    // Cut short in place while it was read: its zeros are no torn tail to
    // cut aside, and the next hold reads the file again.
    if (context.arena.Torn()) {
      context.diskInode = 0;
      return true;
    }
    if (end < context.used) CutTornTail(context, end);
    return true;
  }
  // The older layout: every whole record is appended again in RAM (its
  // keywords re-derived), then the file rewritten; the old bytes stay in
  // data.mem.last.
  GrowArena(context, std::max<std::uint64_t>(bytes.size(), 1));
  const std::string path = context.journalPath;
  context.journalPath.clear();
  RecordView record;
  std::uint64_t offset = 0;
  while (bytes.size() - offset >= 12 && ParseRecord(bytes.data(), bytes.size(), offset, record, true)) {
    std::vector<std::string> keywords(record.keywords.begin(), record.keywords.end());
    AppendMemoryRecord(context, std::string(record.topic), keywords, std::string(record.text), 0);
    offset += record.length;
  }
  context.journalPath = path;
  if (!bytes.empty() && !SaveContext(context)) {
    context.refusal = "the older journal could not be migrated: " + context.lastError;
  }
  return true;
}

}  // namespace

// data.mem.last becomes the journal as it is now: a second name for the
// same file when the file system allows it (no bytes copied; the rename
// that follows leaves it the old content alone), else a byte copy.
bool KeepLastJournal(MemoryContext& context) {
  const std::string last = context.journalPath + ".last";
  // The second name is made at a fresh name of its own (a name that is
  // taken fails the link and takes the copy below), then renamed over.
  const std::string second = JoinPath(ParentPath(last), platform::TempNameFor(last));
  std::error_code error;
  std::filesystem::create_hard_link(context.journalPath, second, error);
  if (!error) {
    if (platform::RenamePath(second, last)) return true;
    platform::RemoveFile(second);
  }
  // The copy replaces whatever sits at data.mem.last (a planted link
  // included) as a file of its own, through a temp name of its own (what
  // blocked the first road may sit at the other); the journal is read only
  // as the regular file at its name, never waiting on a FIFO.
  std::string old;
  platform::ReadOptions journalOnly;
  journalOnly.noFollow = true;
  journalOnly.regularOnly = true;
  platform::Status status = platform::ReadWholeFile(context.journalPath, old, journalOnly);
  if (status.NotFound()) return true;
  if (status) status = platform::ReplaceFileAtomically(last, old, kJournalMode);
  if (!status) context.lastError = "cannot keep " + last + " (" + status.Reason() + ")";
  return status.ok();
}

bool RewriteJournal(MemoryContext& context, const std::string& bytes) {
  if (context.journalPath.empty()) return false;
  if (!context.refusal.empty()) {
    context.lastError = context.refusal;
    return false;
  }
  if (!HoldsDiskLock(context)) return false;
  if (!KeepLastJournal(context)) return false;
  const platform::Status status = platform::ReplaceFileAtomically(context.journalPath, bytes, kJournalMode);
  if (!status) {
    context.lastError = "cannot rewrite " + context.journalPath + " (" + status.Reason() + ")";
    // Only a failed sync of the folder comes after the rename.
    if (std::string(status.call) != "fsync") return false;
  }
  NoteDisk(context);
  return true;
}

std::string JournalBytes(const MemoryContext& context, std::uint64_t size) {
  std::string bytes = Magic();
  bytes.append(context.arena.data(), size);
  return bytes;
}

bool SaveContext(MemoryContext& context) {
  ContextHold hold(context);
  return RewriteJournal(context, JournalBytes(context, context.used));
}

std::uint64_t AppendMemoryRecord(MemoryContext& context, const std::string& topic,
                                 const std::vector<std::string>& given, const std::string& text,
                                 std::uint32_t kindBits, const std::vector<float>& vector) {
  ContextHold hold(context);
  std::vector<std::string> keywords;
  for (const std::string& keyword : given) PushUniqueNonEmpty(keywords, keyword);
  MergeUnique(keywords, StripToTokens(text));
  const std::string record = EncodeRecord(kindBits, text, topic, keywords, vector);

  if (!context.journalPath.empty()) {
    if (!context.refusal.empty()) {
      context.lastError = context.refusal;
      return kAppendFailed;
    }
    if (!HoldsDiskLock(context)) return kAppendFailed;
    const std::uint64_t measured = context.diskSize;
    // One write, so another process never sees half of it.
    const platform::Status status =
        platform::AppendToFile(context.journalPath, measured == 0 ? Magic() + record : record, kJournalMode);
    if (!status) {
      context.lastError = "cannot append to " + context.journalPath + " (" + status.Reason() + ")";
      const platform::FileStat after = JournalStat(context);
      if (after.kind == platform::FileKind::File && after.size > measured) {
        // A short write: take the file back to what it held.
        if (measured == 0) {
          platform::RemoveFile(context.journalPath);
        } else if (!platform::ReplaceFileAtomically(context.journalPath, JournalBytes(context, context.used),
                                                    kJournalMode)) {
          context.refusal = "journal holds a partial append that could not be cut";
        }
      }
      NoteDisk(context);
      return kAppendFailed;
    }
    NoteDisk(context);
  }
  const std::uint64_t start = context.used;
  GrowArena(context, start + record.size());
  context.arena.Write(start, record.data(), record.size());
  context.used += record.size();
  RecordView view;
  ParseRecord(context.arena.data(), context.used, start, view);
  IndexRecord(context, start, view);
  return start;
}

void AddMemo(MemoryContext& context, const std::string& topic, const std::vector<std::string>& keywords,
             const std::string& text, std::uint32_t kindBits) {
  AppendMemoryRecord(context, topic, keywords, text, kindBits);
}

void AddMemoWithVector(MemoryContext& context, const std::string& topic, const std::vector<std::string>& keywords,
                       const std::string& text, std::uint32_t kindBits, const std::vector<float>& vector) {
  AppendMemoryRecord(context, topic, keywords, text, kindBits, vector);
}
