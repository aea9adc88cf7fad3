// The Linux file layer: status of a path, folders, whole-file reads and
// writes, the atomic replace, renames, removal and folder listings. Paths are
// UTF-8 byte strings passed to the kernel unchanged. Every descriptor opened
// here is close-on-exec and closed before the call returns; no function keeps
// state. Failures come back as values carrying the failing call and its errno.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace platform {

// The result of a file operation: ok, or the system call that failed and the
// errno it left.
struct Status {
  int error = 0;      // errno of the failing call; 0 on success
  const char* call = "";  // the failing call ("open", "write", "rename" ...)

  bool ok() const { return error == 0; }
  explicit operator bool() const { return ok(); }
  // Whether the failure was "the entry already exists" (EEXIST).
  bool AlreadyExists() const;
  // Whether the failure was "no such file or folder" (ENOENT).
  bool NotFound() const;
  // "<call>: <errno text>", or "" when ok.
  std::string Reason() const;
};

enum class FileKind { None, File, Dir, Link, Other };

// What stat (or lstat) reports of a path. kind is None when the call failed
// (missing path, no access); the other fields are then zero.
struct FileStat {
  FileKind kind = FileKind::None;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;   // last change of the content, ns since 1970
  std::int64_t ctimeNs = 0;   // last change of the inode, ns since 1970
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  unsigned permissions = 0;   // the mode's permission bits (07777)
};

// stat follows symbolic links (a dangling link reports None); lstat reports a
// link as FileKind::Link.
// The status an fstat/lstat already read, in the fields above.
FileStat StatusOf(const struct stat& st);
FileStat Stat(const std::string& path);
FileStat Lstat(const std::string& path);
// lstat of a name inside an open folder (fstatat, the last component never
// followed).
FileStat LstatAt(int folder, const char* name);

// The absolute path with every link, "." and ".." resolved (realpath); nullopt
// when some component does not exist or cannot be searched.
std::optional<std::string> RealPath(const std::string& path);

// One mkdir with the given mode (the umask still applies). An existing entry
// of that name is a failure with AlreadyExists().
Status MakeDirectory(const std::string& path, unsigned mode);

struct ReadOptions {
  // Refuse a symbolic link as the last component (O_NOFOLLOW): for files
  // that someone else could have planted.
  bool noFollow = false;
  // Refuse anything but a regular file, and never wait for a FIFO's writer
  // on the way: for files someone else could have swapped.
  bool regularOnly = false;
  // Bytes read at most; the rest of a larger file is left unread.
  std::uint64_t maxBytes = UINT64_MAX;
};

// The whole content of the file into out (replacing it). On any failure out
// is left untouched.
Status ReadWholeFile(const std::string& path, std::string& out, ReadOptions options = {});

// The last maxBytes bytes of the file (the whole file when it is smaller)
// into out; out untouched on failure.
Status ReadFileTail(const std::string& path, std::uint64_t maxBytes, std::string& out);

// For a follower of a growing log: the file's size as one fstat sees it,
// and the bytes from offset to that size, only the last maxBytes of them
// when there are more (what is appended meanwhile is left for the next
// read). An offset beyond the size (the file was cut or replaced) counts as
// 0. Only a regular file reached without a link as the last component is
// read, and the open never waits on a FIFO.
Status ReadFileWindow(const std::string& path, std::uint64_t offset, std::uint64_t maxBytes, std::uint64_t& size,
                      std::string& out);

// Creates or truncates the file (mode applies when it is created, minus the
// umask) and writes every byte. Not atomic: a failure part-way leaves a
// partial file.
Status WriteWholeFile(const std::string& path, const std::string& bytes, unsigned mode = 0666);

// Appends the bytes with O_APPEND in one write call (concurrent appenders
// never interleave inside it); creates the file with mode when missing.
// For logs in folders someone else can reach: a link at the name is never
// followed (ELOOP) and anything but a regular file is refused (a FIFO
// without a reader ENXIO, else EINVAL) without waiting; a file that has
// other names too is first replaced by a copy of its own (same bytes and
// rights, atomically), so the other names are never written through. An
// append racing that copy from elsewhere may land in the old file.
Status AppendToFile(const std::string& path, const std::string& bytes, unsigned mode = 0666);

// Replaces the target so that readers and a crash see either the old or the
// new content, never a mix: the bytes go to a file of its own in the
// target's folder (O_TMPFILE, else a fresh name made with O_EXCL; mode minus
// the umask), which is fsynced, given a fresh TempNameFor name and renamed
// over the target; then the folder is fsynced. No other entry of the folder
// is removed or written through: a user's "<target>.tmp$" survives, and
// writers of one folder never take each other's temp files. A failure
// before the rename leaves the target unchanged and removes only the file
// made here; only a failing fsync of the folder is reported after the new
// content is in place. With exactMode the new file gets mode itself,
// whatever the umask (a rewrite that keeps the old file's rights).
Status ReplaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0644,
                             bool exactMode = false);

// The two halves of ReplaceFileAtomically, for a caller that prepares
// several files before it puts any in place: WriteFileForRename makes the
// temp file beside the target as above, writes and fsyncs it and returns
// its path in tempPath (a failure leaves nothing); PromoteFile renames it
// over the target and fsyncs the folder. A thread that defers its syncs
// (DeferredSyncs) notes them instead.
Status WriteFileForRename(const std::string& target, std::string_view bytes, std::string& tempPath,
                          unsigned mode = 0644);
Status PromoteFile(const std::string& tempPath, const std::string& path);

// WriteFileForRename without the sync: for a copy that repeats bytes held
// elsewhere, where a crash may lose it but must never leave it half
// written under its final name (the caller renames it into place).
Status WriteFreshFile(const std::string& target, std::string_view bytes, std::string& tempPath, unsigned mode = 0644);

// link(2): a second name of the same file (a link at `existing` is linked
// itself, never followed); the new name must not exist, and both must be on
// one file system.
Status LinkPath(const std::string& existing, const std::string& newPath);

// rename(2): replaces an existing target; both must be on one file system.
// A file whose sync the thread's batch (DeferredSyncs) holds keeps that
// sync under its new name; so does RenameNoReplace below.
Status RenamePath(const std::string& from, const std::string& to);

// chmod(2): the permission bits of the path (links followed).
Status SetPermissions(const std::string& path, unsigned mode);

// rename(2) that fails (AlreadyExists) instead of replacing an existing
// target.
Status RenameNoReplace(const std::string& from, const std::string& to);

// unlink(2) of a file or link (never a folder).
Status RemoveFile(const std::string& path);

// A new folder 0700 with a unique name under $TMPDIR (else /tmp), made by
// mkdtemp from the prefix; nullopt when none could be made.
std::optional<std::string> MakeTemporaryFolder(const std::string& prefix);

// rmdir(2): removes a folder only when it is empty.
Status RemoveEmptyDirectory(const std::string& path);

// fsync of a folder, so that renames and creations in it survive a crash.
Status SyncDirectory(const std::string& path);
// SyncDirectory of the folder that holds the path ("." for a bare name).
Status SyncFolderOf(const std::string& path);
// fsync of a file's content (never through a link, never waiting on a
// pipe); a thread that defers its syncs notes it instead.
Status SyncFile(const std::string& path);

struct DirEntry {
  std::string name;
  FileKind kind = FileKind::None;  // as lstat sees it: a link is Link
};

// The entries of one folder ("." and ".." left out) in the order the system
// gives them, appended to out. Links are reported as links, never followed.
Status ListDirectory(const std::string& path, std::vector<DirEntry>& out);

// The same entries handed to visit one by one, without a copy of each name:
// the name is valid only during the call. For walks over large trees, where
// the copy of every name was a good part of the cost.
Status VisitDirectory(const std::string& path, const std::function<void(std::string_view name, FileKind kind)>& visit);

}  // namespace platform
