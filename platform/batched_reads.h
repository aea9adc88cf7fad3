// Reading many regular files below one root a batch at a time, in a few
// system calls per batch rather than four per file: the batch's files are
// opened together, their statuses taken, and their bytes read and their
// descriptors closed together, through a ring of the kernel's (io_uring).
// The guarantees are RegularReaderUnder::Read's, file by file: no link
// followed below the root, O_NONBLOCK, fstat decides before any byte is
// read, the status right before the read goes back, and a file that grows,
// shrinks or shows size 0 is read to its end. Where the ring cannot be had,
// or an operation of it fails in a way the plain path would answer
// differently, the file is read the plain way: the results are the same
// either way. Every descriptor the read opened is closed before it returns.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/safe_open.h"

namespace platform {

// Where the files of one batch put their bytes.
class BatchRooms {
 public:
  // Room for `size` bytes of the batch's file `index` (its size by its
  // status) and one byte more: asked for once per file read in the batch,
  // in order of the files, all before any byte is read into them; each
  // stays where it is until the batch's read returns. A file whose batched
  // read comes out other than Ok, or is read again by itself, leaves its
  // room unused.
  virtual char* RoomFor(std::size_t index, std::size_t size) = 0;
  // The room of a file read by itself (one file at a time, after the
  // batch's rooms were filled); Filled follows each such read that is Ok,
  // with the file's index and length.
  virtual ReadRoom& Alone() = 0;
  virtual void Filled(std::size_t index, std::size_t length) = 0;

 protected:
  ~BatchRooms() = default;
};

// One file's outcome in a batch: the outcome RegularReaderUnder::Read
// gives, and with Ok the file's status as the open file showed it right
// before the read and its length (its bytes in the last room given for it).
struct BatchedFile {
  RegularRead outcome = RegularRead::Failed;
  FileStat opened;
  std::size_t length = 0;
};

// Not shared between threads: each reading thread owns one, with its ring
// and its kept folders; the destructor closes them.
class BatchedReaderUnder {
 public:
  // The most files one batch reads; a longer list is read in turns.
  static constexpr std::size_t kBatch = 32;

  // withRing false makes a reader that reads every file the plain way (as
  // when the system refuses a ring): for tests and comparisons.
  explicit BatchedReaderUnder(std::string root, bool withRing = true);
  ~BatchedReaderUnder();
  BatchedReaderUnder(const BatchedReaderUnder&) = delete;
  BatchedReaderUnder& operator=(const BatchedReaderUnder&) = delete;

  // Reads the files `relative` ("/"-separated, below the root) into the
  // rooms; `read` is replaced by one outcome per file, in the same order.
  void Read(const std::vector<const std::string*>& relative, BatchRooms& rooms, std::vector<BatchedFile>& read);

  // Whether the reader reads through a ring (false once the system
  // refused one, or an operation showed it cannot be relied on).
  bool Ringed() const;

 private:
  class Ring;
  // One turn of at most kBatch files, starting at `first`.
  void ReadTurn(const std::vector<const std::string*>& relative, std::size_t first, std::size_t count,
                BatchRooms& rooms, std::vector<BatchedFile>& read);
  void ReadAlone(const std::string& relative, std::size_t index, BatchRooms& rooms, BatchedFile& file);

  RegularReaderUnder plain_;    // the folders kept open, and the plain path
  std::unique_ptr<Ring> ring_;  // null when there is none
  std::vector<int> left_;       // folders the turn's walk left, closed by its end
};

}  // namespace platform
