#include "platform/files.h"

#include "platform/retrying_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/beneath.h"
#include "platform/deferred_syncs.h"
#include "platform/entry_kind.h"
#include "platform/own_temp.h"

namespace platform {
namespace {

Status Failed(const char* call) { return Status{errno != 0 ? errno : EIO, call}; }

// Closes the descriptor when it goes out of scope; errno is preserved so
// that a failure path can still report the call that failed.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      int saved = errno;
      ::close(fd_);
      errno = saved;
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the close's own failure (a deferred write error
  // of some file systems shows up only here).
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The writers' open: the name inside a placed folder (beneath.h).
int OpenPlaced(const PlacedPath& at, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(at.folder(), at.name(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::File;
  if (S_ISDIR(mode)) return FileKind::Dir;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}


// Writes every byte, continuing after short writes and interruptions.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads from the current position to the end of the file into out.
bool ReadToEnd(int fd, std::string& out, std::uint64_t limit = UINT64_MAX) {
  char buffer[65536];
  while (out.size() < limit) {
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(sizeof buffer, limit - out.size()));
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

FileStat StatusOf(const struct stat& st) {
  FileStat out;
  out.kind = KindOf(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.permissions = static_cast<unsigned>(st.st_mode & 07777);
  return out;
}

bool Status::AlreadyExists() const { return error == EEXIST; }
bool Status::NotFound() const { return error == ENOENT; }

std::string Status::Reason() const {
  if (ok()) return {};
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return std::string(call) + ": " + text;
}

FileStat Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return StatusOf(st);
}

FileStat Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return StatusOf(st);
}

FileStat LstatAt(int folder, const char* name) {
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return StatusOf(st);
}

std::optional<std::string> RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

Status MakeDirectory(const std::string& path, unsigned mode) {
  PlacedPath at;
  if (Status placed = PlacePath(path, at); !placed) return placed;
  if (::mkdirat(at.folder(), at.name(), static_cast<mode_t>(mode)) != 0) return Failed("mkdir");
  return {};
}

Status ReadWholeFile(const std::string& path, std::string& out, ReadOptions options) {
  Descriptor fd(OpenRetrying(path.c_str(), O_RDONLY | (options.noFollow ? O_NOFOLLOW : 0) |
                                               (options.regularOnly ? O_NONBLOCK : 0)));
  if (!fd.valid()) return Failed("open");
  std::string content;
  struct stat st {};
  const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  if (options.regularOnly && !regular) return Status{EINVAL, "read"};
  const auto expected =
      static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(regular ? st.st_size : 0), options.maxBytes));
  if (expected > 0) content.reserve(expected);
  // Read to the end rather than trusting the size: files under /proc report
  // 0, and a file may grow while it is read.
  if (!ReadToEnd(fd.get(), content, options.maxBytes)) return Failed("read");
  out.swap(content);
  return {};
}

Status ReadFileTail(const std::string& path, std::uint64_t maxBytes, std::string& out) {
  Descriptor fd(OpenRetrying(path.c_str(), O_RDONLY));
  if (!fd.valid()) return Failed("open");
  off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) return Failed("lseek");
  off_t start = 0;
  if (static_cast<std::uint64_t>(end) > maxBytes) start = end - static_cast<off_t>(maxBytes);
  if (::lseek(fd.get(), start, SEEK_SET) < 0) return Failed("lseek");
  std::string content;
  content.reserve(static_cast<size_t>(end - start));
  if (!ReadToEnd(fd.get(), content)) return Failed("read");
  // A file that grew meanwhile is cut back to the cap.
  if (content.size() > maxBytes) content.erase(0, content.size() - maxBytes);
  out.swap(content);
  return {};
}

Status ReadFileWindow(const std::string& path, std::uint64_t offset, std::uint64_t maxBytes, std::uint64_t& size,
                      std::string& out) {
  Descriptor fd(OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return Failed("open");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Failed("fstat");
  if (!S_ISREG(st.st_mode)) return Status{EINVAL, "read"};
  size = static_cast<std::uint64_t>(st.st_size);
  if (offset > size) offset = 0;
  if (size - offset > maxBytes) offset = size - maxBytes;
  std::string content;
  if (offset < size) {
    content.resize(static_cast<size_t>(size - offset));
    size_t got = 0;
    while (got < content.size()) {
      ssize_t n = ::pread(fd.get(), content.data() + got, content.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failed("pread");
      if (n == 0) break;  // cut meanwhile
      got += static_cast<size_t>(n);
    }
    content.resize(got);
  }
  out.swap(content);
  return {};
}

Status WriteWholeFile(const std::string& path, const std::string& bytes, unsigned mode) {
  PlacedPath at;
  if (Status placed = PlacePath(path, at); !placed) return placed;
  // Below the guarded root a link at the name is not followed either, and
  // a FIFO is never waited on or written.
  const int guardedFlags = at.guarded() ? O_NOFOLLOW | O_NONBLOCK : 0;
  Descriptor fd(OpenPlaced(at, O_WRONLY | O_CREAT | O_TRUNC | guardedFlags, static_cast<mode_t>(mode)));
  if (!fd.valid()) return Failed("open");
  struct stat st {};
  if (at.guarded() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) return Status{EINVAL, "open"};
  if (!WriteAll(fd.get(), bytes.data(), bytes.size())) return Failed("write");
  if (!fd.Close()) return Failed("close");
  return {};
}

namespace {

constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK;

// Gives the log at `path` (whose writer `fd` sees a file of more than one
// name) a file of its own with the same bytes and rights, put in place by
// the atomic replace, so the other names keep exactly what they held. The
// temporary name is short and one per folder (the replace takes turns on
// the folder), so a log whose name is already as long as a name can be
// still gets one.
Status GiveOwnFile(const std::string& path, const PlacedPath& at, int fd) {
  struct stat writing {};
  if (::fstat(fd, &writing) != 0) return Failed("fstat");
  Descriptor reader(OpenPlaced(at, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!reader.valid()) return Failed("open");
  struct stat reading {};
  if (::fstat(reader.get(), &reading) != 0) return Failed("fstat");
  // The name moved on meanwhile: the caller opens it afresh.
  if (reading.st_dev != writing.st_dev || reading.st_ino != writing.st_ino) return {};
  std::string bytes;
  if (!ReadToEnd(reader.get(), bytes)) return Failed("read");
  return ReplaceFileAtomically(path, bytes, writing.st_mode & 07777, true);
}

}  // namespace

Status AppendToFile(const std::string& path, const std::string& bytes, unsigned mode) {
  // The name is never followed when it is a link, and a FIFO is never waited
  // on: the bytes go to the regular file at that name or nowhere. A file
  // that also has other names (a hard link planted there, or the log
  // planted as a name of an archived copy) is first given a file of its own,
  // so what goes on only ever reaches this name. One more round covers a
  // name that changed between the open and the copy.
  // Below the guarded root, no folder on the way is followed either.
  PlacedPath at;
  if (Status placed = PlacePath(path, at); !placed) return placed;
  for (int round = 0; round < 3; ++round) {
    Descriptor fd(OpenPlaced(at, kAppendFlags, static_cast<mode_t>(mode)));
    if (!fd.valid()) return Failed("open");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Failed("fstat");
    if (!S_ISREG(st.st_mode)) return Status{EINVAL, "open"};
    if (st.st_nlink == 0) continue;  // removed or replaced since the open
    if (st.st_nlink > 1) {
      if (Status own = GiveOwnFile(path, at, fd.get()); !own) return own;
      continue;
    }
    // One write call carries the whole record; only a short write (a full
    // disk) continues with the rest.
    if (!WriteAll(fd.get(), bytes.data(), bytes.size())) return Failed("write");
    if (!fd.Close()) return Failed("close");
    return {};
  }
  return Status{EMLINK, "open"};
}

namespace {

// Writes every byte into a temp of this writer's own in `folder`, syncs it
// when asked and no batch defers it, and leaves it under a fresh hidden name
// ending in ".tmp$" (`name`, relative to folder). Nothing that sat in the
// folder is removed or written through; a failure removes only the file
// made here.
Status WriteOwnTemp(int folder, const std::string& target, std::string_view bytes, unsigned mode, bool exactMode,
                    bool sync, std::string& name) {
  name.clear();
  OwnTemp temp;
  if (Status made = temp.Make(folder, target, mode); !made) return made;
  // Before any byte is written, so the content is never readable under
  // wider rights than the caller asked for.
  if (exactMode && ::fchmod(temp.fd(), static_cast<mode_t>(mode)) != 0) return Failed("fchmod");
  if (!WriteAll(temp.fd(), bytes.data(), bytes.size())) return Failed("write");
  if (sync && DeferredSyncs::OnThisThread() == nullptr && ::fsync(temp.fd()) != 0) return Failed("fsync");
  if (Status named = temp.Name(); !named) return named;
  if (Status closed = temp.Close(); !closed) return closed;
  name = temp.name();
  temp.Release();
  return {};
}

// WriteOwnTemp beside the target, its name returned as a path.
Status WriteTempBeside(const std::string& target, std::string_view bytes, unsigned mode, bool sync,
                       std::string& tempPath) {
  PlacedPath at;
  if (Status placed = PlacePath(target, at); !placed) return placed;
  Descriptor folder(OpenPlacedFolder(target, at));
  if (!folder.valid()) return Failed("open");
  std::string name;
  if (Status written = WriteOwnTemp(folder.get(), target, bytes, mode, false, sync, name); !written) return written;
  tempPath = FolderOf(target) + "/" + name;
  return {};
}

}  // namespace

Status ReplaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode, bool exactMode) {
  PlacedPath target;
  if (Status placed = PlacePath(path, target); !placed) return placed;
  Descriptor folder(OpenPlacedFolder(path, target));
  if (!folder.valid()) return Failed("open");
  std::string name;
  if (Status written = WriteOwnTemp(folder.get(), path, bytes, mode, exactMode, true, name); !written) {
    return written;
  }
  if (::renameat(folder.get(), name.c_str(), target.folder(), target.name()) != 0) {
    Status failed = Failed("rename");
    ::unlinkat(folder.get(), name.c_str(), 0);
    return failed;
  }
  if (DeferredSyncs* batch = DeferredSyncs::OnThisThread()) {
    batch->NoteFile(path);
    batch->NoteFolder(FolderOf(path));
  } else if (::fsync(folder.get()) != 0) {
    return Failed("fsync");
  }
  return {};
}

Status WriteFileForRename(const std::string& target, std::string_view bytes, std::string& tempPath, unsigned mode) {
  return WriteTempBeside(target, bytes, mode, true, tempPath);
}

Status WriteFreshFile(const std::string& target, std::string_view bytes, std::string& tempPath, unsigned mode) {
  return WriteTempBeside(target, bytes, mode, false, tempPath);
}

// A rename(2)-like call on two placed paths.
template <typename Call>
Status OnTwoPlaced(const std::string& from, const std::string& to, const char* name, Call call) {
  PlacedPath source;
  if (Status placed = PlacePath(from, source); !placed) return placed;
  PlacedPath target;
  if (Status placed = PlacePath(to, target); !placed) return placed;
  if (call(source, target) != 0) return Failed(name);
  return {};
}

Status LinkPath(const std::string& existing, const std::string& newPath) {
  return OnTwoPlaced(existing, newPath, "link", [](const PlacedPath& a, const PlacedPath& b) {
    return ::linkat(a.folder(), a.name(), b.folder(), b.name(), 0);
  });
}

Status PromoteFile(const std::string& tempPath, const std::string& path) {
  if (Status renamed = RenamePath(tempPath, path); !renamed) return renamed;
  if (DeferredSyncs* batch = DeferredSyncs::OnThisThread()) {
    batch->NoteFile(path);
    batch->NoteFolder(FolderOf(path));
    return {};
  }
  return SyncDirectory(FolderOf(path));
}

namespace {

Status TellBatchOfRename(Status status, const std::string& from, const std::string& to) {
  if (DeferredSyncs* batch = DeferredSyncs::OnThisThread(); batch != nullptr && status.ok()) {
    batch->NoteRename(from, to);
  }
  return status;
}

}  // namespace

Status RenamePath(const std::string& from, const std::string& to) {
  return TellBatchOfRename(OnTwoPlaced(from, to, "rename",
                                       [](const PlacedPath& a, const PlacedPath& b) {
                                         return ::renameat(a.folder(), a.name(), b.folder(), b.name());
                                       }),
                           from, to);
}

Status SetPermissions(const std::string& path, unsigned mode) {
  PlacedPath at;
  if (Status placed = PlacePath(path, at); !placed) return placed;
  // Below the guarded root a link at the name is refused, not followed.
  struct stat st {};
  if (at.guarded() && ::fstatat(at.folder(), at.name(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return Status{ELOOP, "chmod"};
  }
  if (::fchmodat(at.folder(), at.name(), mode, 0) != 0) return Failed("chmod");
  return {};
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  return TellBatchOfRename(OnTwoPlaced(from, to, "renameat2",
                                       [](const PlacedPath& a, const PlacedPath& b) {
                                         return ::renameat2(a.folder(), a.name(), b.folder(), b.name(),
                                                            RENAME_NOREPLACE);
                                       }),
                           from, to);
}

Status RemoveFile(const std::string& path) {
  PlacedPath at;
  if (Status placed = PlacePath(path, at); !placed) return placed;
  if (::unlinkat(at.folder(), at.name(), 0) != 0) return Failed("unlink");
  return {};
}

std::optional<std::string> MakeTemporaryFolder(const std::string& prefix) {
  const char* configured = std::getenv("TMPDIR");
  std::string pattern = (configured != nullptr && configured[0] == '/' ? std::string(configured) : "/tmp") + "/" +
                        prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return pattern;
}

Status RemoveEmptyDirectory(const std::string& path) {
  PlacedPath at;
  if (Status placed = PlacePath(path, at); !placed) return placed;
  if (::unlinkat(at.folder(), at.name(), AT_REMOVEDIR) != 0) return Failed("rmdir");
  return {};
}

Status SyncDirectory(const std::string& path) {
  if (DeferredSyncs* batch = DeferredSyncs::OnThisThread()) {
    batch->NoteFolder(path);
    return {};
  }
  Descriptor folder(OpenRetrying(path.c_str(), O_RDONLY | O_DIRECTORY));
  if (!folder.valid()) return Failed("open");
  if (::fsync(folder.get()) != 0) return Failed("fsync");
  return {};
}

Status SyncFolderOf(const std::string& path) { return SyncDirectory(FolderOf(path)); }

Status SyncFile(const std::string& path) {
  if (DeferredSyncs* batch = DeferredSyncs::OnThisThread()) {
    batch->NoteFile(path);
    return {};
  }
  Descriptor file(OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) return Failed("open");
  if (::fsync(file.get()) != 0) return Failed("fsync");
  return {};
}

Status ListDirectory(const std::string& path, std::vector<DirEntry>& out) {
  return VisitDirectory(path,
                        [&out](std::string_view name, FileKind kind) { out.push_back(DirEntry{std::string(name), kind}); });
}

Status VisitDirectory(const std::string& path, const std::function<void(std::string_view name, FileKind kind)>& visit) {
  // Below the guarded root a folder reached through a planted link is never
  // listed: what it holds would pass for the resident's own state.
  int fd = -1;
  if (Status opened = OpenFolderForReading(path, fd); !opened) return opened;
  // Read with getdents64: a folder costs its open, its reads and its close
  // (a directory stream would add a status call and two descriptor calls
  // for each folder of a large tree). The buffer is the heap's, not the
  // stack's: a thread keeps every stack page it ever touched.
  constexpr std::size_t kListing = 32768;
  const std::unique_ptr<char[]> buffer(new char[kListing]);
  Status result;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer.get(), kListing);
    if (got < 0) {
      if (errno == EINTR) continue;
      result = Failed("getdents64");
      break;
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      const FileKind kind = EntryKind(fd, name, entry->d_type);
      if (kind == FileKind::None) continue;  // vanished since the listing saw it
      visit(name, kind);
    }
  }
  ::close(fd);
  return result;
}

}  // namespace platform
