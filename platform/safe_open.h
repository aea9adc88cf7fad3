// Opening files that someone else may have planted: a path below a root is
// walked one component at a time with openat and O_NOFOLLOW, so no symbolic
// link along the way (or as the last component) is ever followed, and a file
// is opened with O_NONBLOCK and checked with fstat before a byte is read, so
// a FIFO, a socket or a device never blocks the reader. Every descriptor is
// close-on-exec and closed before the call returns; no state is kept.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace platform {

// What lies at a path below a root, as seen without following links.
enum class RootedKind {
  Missing,     // the last component, or a folder on the way, does not exist
  File,        // a regular file
  Dir,         // a folder
  Link,        // a folder on the way is a symbolic link
  LeafLink,    // the last component is a symbolic link
  Special,     // a FIFO, socket or device
  BadFolder,   // a component on the way is not a folder, or could not be opened
};

// Inspects `relative` ("/"-separated, no "." or ".." parts; the caller has
// checked that) below `root`. The root itself may be reached through links:
// it is where the caller chose to work.
RootedKind InspectUnderRoot(const std::string& root, const std::string& relative);

// How a file below a root is opened for reading, whoever opens it: never
// through a link, never waiting (a FIFO or a device opens at once), never
// as a controlling terminal. Close-on-exec is added where it is opened.
inline constexpr int kReadLeafFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// The outcome of reading a file that must be a regular file.
enum class RegularRead {
  Ok,
  Missing,     // nothing there
  Link,        // refused: a link on the way or as the file itself
  NotRegular,  // refused: a FIFO, socket, device or folder
  Failed,      // any other failure (access, a folder on the way missing rights)
  TooLarge,    // longer than the caller's bound: nothing kept
};

// Reads the whole regular file `relative` below `root` into out (replaced;
// untouched on failure), never following a link below the root. A file
// longer than atMost bytes (by its status, or grown past it while read) is
// TooLarge, and no more than atMost + 1 bytes are ever held for it.
RegularRead ReadRegularUnder(const std::string& root, const std::string& relative, std::string& out,
                             std::uint64_t atMost = UINT64_MAX);

// Where a read puts a file's bytes when the caller keeps them in memory of
// its own making rather than in a buffer they are copied from.
class ReadRoom {
 public:
  // Room for `size` bytes whose first `kept` bytes are the ones the room
  // held before (the file grew while read). Never null: a room that cannot
  // be had throws, as allocation does.
  virtual char* Room(std::size_t size, std::size_t kept) = 0;

 protected:
  ~ReadRoom() = default;
};

// ReadRegularUnder for many files of one root read one after another: the
// folder of the last file read stays open (never reached through a link, as
// above), so the files of one folder walk its path once, not once each.
// Not shared between threads; the kept descriptor is closed by the
// destructor.
class RegularReaderUnder {
 public:
  explicit RegularReaderUnder(std::string root);
  ~RegularReaderUnder();
  RegularReaderUnder(const RegularReaderUnder&) = delete;
  RegularReaderUnder& operator=(const RegularReaderUnder&) = delete;

  // The file's bytes into `buffer`, whose room is reused from read to read
  // (a caller reading many files keeps one buffer and copies each file's
  // bytes to where they stay); what it holds after a failed read is
  // unspecified. With opened, the file's status as the open file showed it
  // right before its bytes were read (the status the kind check takes
  // anyway, so it costs no call); look at it only when the read succeeds.
  RegularRead Read(const std::string& relative, std::string& buffer, FileStat* opened = nullptr);
  // The same read into the caller's room: the first `length` bytes of the
  // last room given are the file's (the room is one byte longer than the
  // file at least, for a zero byte after them).
  RegularRead Read(const std::string& relative, ReadRoom& room, std::size_t& length, FileStat* opened = nullptr);

  // For a reader that opens many files of the root at once: the descriptor
  // of `folder` (relative to the root), reached as Read reaches it, or -1
  // with the refusal Read gives for a file in it. Folders the walk leaves
  // are not closed but added to `left`, so every descriptor handed out
  // stays valid until the caller closes what `left` holds; the one
  // returned stays the reader's.
  int HoldFolder(std::string_view folder, RegularRead& refused, std::vector<int>& left);

 private:
  // Opens the leaf of `relative` for reading (the folders on the way kept
  // as Descend keeps them): Ok with fd set, which the caller closes.
  RegularRead OpenLeaf(const std::string& relative, int& fd);
  // Opens the folders of `folder` (relative to the root), keeping those it
  // shares with the kept folder: files read in walk order move between
  // neighbouring folders, and a deep tree is not opened again from its
  // root for each one.
  // Folders left are closed, or added to `left` when it is given.
  void Descend(std::string_view folder, std::vector<int>* left = nullptr);
  // What Read answers for a file of the kept folder when its walk stopped.
  RegularRead WalkRefusal() const;

  std::string root_;
  std::string folder_;   // the kept folder, relative to the root
  bool kept_ = false;    // folder_ was walked (folderFd_ or walkStopped_ says how)
  int folderFd_ = -1;    // the last of opened_ when the walk reached folder_, else -1
  RootedKind walkStopped_ = RootedKind::Missing;
  // The root and the folders on the way to folder_ the walk opened, in
  // order (held while the reader lives; closed as the walk leaves them).
  std::vector<int> opened_;
};

// Reads the open file whole into the room as RegularReaderUnder::Read does
// once it opened the file: fstat decides before any byte is read, the
// status right before the read goes to `opened`, and a file that grows or
// shrinks while read is read to its end. The descriptor stays the caller's.
RegularRead ReadOpenedFile(int fd, ReadRoom& room, std::size_t& length, FileStat* opened = nullptr);

// Reads the whole file at `path` into out (replaced; untouched on failure),
// following links, but only when what it leads to is a regular file: the
// open never waits (O_NONBLOCK) and fstat decides before any read.
RegularRead ReadRegularFile(const std::string& path, std::string& out);

// The kind of what `path` leads to, following links, found without opening
// it: File, Dir, Special, or Missing (also for a dangling link).
RootedKind KindFollowing(const std::string& path);

// The longest path the system takes in one call (PATH_MAX, counting the
// terminating NUL): a longer one can never be opened, created or removed.
inline constexpr std::size_t kLongestPath = 4096;

// How many leading components of `relative` (a folder path) exist below the
// root as folders reached without a link.
std::size_t CountExistingFolders(const std::string& root, const std::string& relative);

// Removes the folders that `relative` names below the root, deepest first,
// keeping the first `keep` components; stops at the first one that will not
// go (not empty, missing, a link). Each step works on the folder descriptor
// of the one before, so depth costs no repeated path walks.
void RemoveEmptyFolderChain(const std::string& root, const std::string& relative, std::size_t keep);

}  // namespace platform
