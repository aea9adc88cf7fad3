#include "platform/batched_reads.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// A file longer than this is read by itself: its calls are small beside
// its bytes, and a read of it that came short would be paid twice.
constexpr std::size_t kLargestInBatch = std::size_t{1} << 20;
// The mark of an operation whose completion never came.
constexpr int kNotDone = INT_MIN;
constexpr unsigned kRingEntries = 128;
constexpr unsigned kWorkersAtMost = 4;
constexpr int kLeafFlags = kReadLeafFlags | O_CLOEXEC;

}  // namespace

// The submission and completion queues of one io_uring, mapped into this
// process, and the calls that run what was queued. Used by one thread.
class BatchedReaderUnder::Ring {
 public:
  // Null when the system refuses a ring or lacks an operation the reads
  // use (open, read, close: kernels before 5.6).
  static std::unique_ptr<Ring> Make() {
    io_uring_params params{};
    const int fd = static_cast<int>(::syscall(__NR_io_uring_setup, kRingEntries, &params));
    if (fd < 0) return nullptr;
    std::unique_ptr<Ring> ring(new Ring(fd));
    if (!ring->Map(params) || !ring->Supports({IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_CLOSE})) return nullptr;
    // An open the kernel cannot make at once (a folder not in its cache
    // yet) goes to a worker thread of this process, one per open waiting
    // unless capped: a few per reader keep a cold disk as busy as the plain
    // reads would. An older kernel keeps its own cap.
    unsigned workers[2] = {kWorkersAtMost, 0};  // bounded; unbounded left as they are
    ::syscall(__NR_io_uring_register, fd, IORING_REGISTER_IOWQ_MAX_WORKERS, workers, 2);
    return ring;
  }

  ~Ring() {
    if (sqes_ != nullptr) ::munmap(sqes_, sqesBytes_);
    if (cq_ != nullptr && cq_ != sq_) ::munmap(cq_, cqBytes_);
    if (sq_ != nullptr) ::munmap(sq_, sqBytes_);
    ::close(fd_);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  unsigned Room() const { return entries_ - queued_; }

  // The next entry, cleared, its result to go to results[slot] of the
  // next Run. The caller checked Room.
  io_uring_sqe& Queue(std::uint64_t slot) {
    const unsigned tail = *sqTail_ + queued_;
    io_uring_sqe& sqe = sqes_[tail & *sqMask_];
    std::memset(&sqe, 0, sizeof sqe);
    sqe.user_data = slot;
    ++queued_;
    return sqe;
  }

  // Submits what was queued and waits for all of it; each completion's
  // result goes to its slot, which the caller set to kNotDone before.
  // False when the ring failed: what the kernel would not take keeps
  // kNotDone (it is dropped with the ring, which must not be used again),
  // and what it took is still waited for, so nothing it runs outlives the
  // call: no read lands later, no descriptor opens unseen.
  bool Run(int* results, std::size_t slots) {
    __atomic_store_n(sqTail_, *sqTail_ + queued_, __ATOMIC_RELEASE);
    unsigned toSubmit = std::exchange(queued_, 0);
    unsigned inFlight = 0;
    bool taken = true;
    while (toSubmit > 0 || inFlight > 0) {
      const long n = ::syscall(__NR_io_uring_enter, fd_, toSubmit, toSubmit + inFlight, IORING_ENTER_GETEVENTS,
                               nullptr, 0);
      const int error = errno;
      if (n >= 0) {
        toSubmit -= static_cast<unsigned>(n);
        inFlight += static_cast<unsigned>(n);
      }
      inFlight -= Reap(results, slots);
      if (n < 0 && error != EINTR && error != EAGAIN && error != EBUSY) {
        if (toSubmit == 0) return false;  // not even a wait is had
        toSubmit = 0;
        taken = false;
      } else if (n == 0 && toSubmit > 0) {
        toSubmit = 0;  // an entry the kernel will not take
        taken = false;
      }
    }
    return taken;
  }

 private:
  explicit Ring(int fd) : fd_(fd) {}

  bool Map(const io_uring_params& params) {
    entries_ = params.sq_entries;
    sqBytes_ = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    cqBytes_ = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (single) sqBytes_ = cqBytes_ = std::max(sqBytes_, cqBytes_);
    void* sq = ::mmap(nullptr, sqBytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQ_RING);
    if (sq == MAP_FAILED) return false;
    sq_ = static_cast<char*>(sq);
    if (single) {
      cq_ = sq_;
    } else {
      void* cq = ::mmap(nullptr, cqBytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_CQ_RING);
      if (cq == MAP_FAILED) return false;
      cq_ = static_cast<char*>(cq);
    }
    sqesBytes_ = params.sq_entries * sizeof(io_uring_sqe);
    void* sqes = ::mmap(nullptr, sqesBytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQES);
    if (sqes == MAP_FAILED) return false;
    sqes_ = static_cast<io_uring_sqe*>(sqes);
    sqTail_ = reinterpret_cast<unsigned*>(sq_ + params.sq_off.tail);
    sqMask_ = reinterpret_cast<unsigned*>(sq_ + params.sq_off.ring_mask);
    cqHead_ = reinterpret_cast<unsigned*>(cq_ + params.cq_off.head);
    cqTail_ = reinterpret_cast<unsigned*>(cq_ + params.cq_off.tail);
    cqMask_ = reinterpret_cast<unsigned*>(cq_ + params.cq_off.ring_mask);
    cqes_ = reinterpret_cast<io_uring_cqe*>(cq_ + params.cq_off.cqes);
    // Entry i of the queue is always slot i of the entries.
    unsigned* array = reinterpret_cast<unsigned*>(sq_ + params.sq_off.array);
    for (unsigned i = 0; i < params.sq_entries; ++i) array[i] = i;
    return true;
  }

  bool Supports(std::initializer_list<unsigned> ops) {
    constexpr unsigned kOps = 64;
    alignas(io_uring_probe) std::array<unsigned char, sizeof(io_uring_probe) + kOps * sizeof(io_uring_probe_op)>
        memory{};
    auto* probe = reinterpret_cast<io_uring_probe*>(memory.data());
    if (::syscall(__NR_io_uring_register, fd_, IORING_REGISTER_PROBE, probe, kOps) < 0) return false;
    for (const unsigned op : ops) {
      if (op > probe->last_op || (probe->ops[op].flags & IO_URING_OP_SUPPORTED) == 0) return false;
    }
    return true;
  }

  // Takes the completions that came; how many.
  unsigned Reap(int* results, std::size_t slots) {
    unsigned head = *cqHead_;
    const unsigned tail = __atomic_load_n(cqTail_, __ATOMIC_ACQUIRE);
    unsigned reaped = 0;
    for (; head != tail; ++head, ++reaped) {
      const io_uring_cqe& cqe = cqes_[head & *cqMask_];
      if (cqe.user_data < slots) results[cqe.user_data] = cqe.res;
    }
    __atomic_store_n(cqHead_, head, __ATOMIC_RELEASE);
    return reaped;
  }

  int fd_;
  unsigned entries_ = 0;
  unsigned queued_ = 0;  // entries written past the tail, not yet published
  char* sq_ = nullptr;
  char* cq_ = nullptr;
  std::size_t sqBytes_ = 0;
  std::size_t cqBytes_ = 0;
  io_uring_sqe* sqes_ = nullptr;
  std::size_t sqesBytes_ = 0;
  unsigned* sqTail_ = nullptr;
  unsigned* sqMask_ = nullptr;
  unsigned* cqHead_ = nullptr;
  unsigned* cqTail_ = nullptr;
  unsigned* cqMask_ = nullptr;
  io_uring_cqe* cqes_ = nullptr;
};

BatchedReaderUnder::BatchedReaderUnder(std::string root, bool withRing) : plain_(std::move(root)) {
  if (withRing) ring_ = Ring::Make();
}

BatchedReaderUnder::~BatchedReaderUnder() {
  for (const int fd : left_) ::close(fd);
}

bool BatchedReaderUnder::Ringed() const { return ring_ != nullptr; }

void BatchedReaderUnder::Read(const std::vector<const std::string*>& relative, BatchRooms& rooms,
                              std::vector<BatchedFile>& read) {
  read.assign(relative.size(), BatchedFile());
  for (std::size_t first = 0; first < relative.size(); first += kBatch) {
    const std::size_t count = std::min(kBatch, relative.size() - first);
    if (ring_ == nullptr) {
      for (std::size_t i = first; i < first + count; ++i) ReadAlone(*relative[i], i, rooms, read[i]);
    } else {
      ReadTurn(relative, first, count, rooms, read);
    }
  }
}

void BatchedReaderUnder::ReadAlone(const std::string& relative, std::size_t index, BatchRooms& rooms,
                                   BatchedFile& file) {
  file.outcome = plain_.Read(relative, rooms.Alone(), file.length, &file.opened);
  if (file.outcome == RegularRead::Ok) rooms.Filled(index, file.length);
}

void BatchedReaderUnder::ReadTurn(const std::vector<const std::string*>& relative, std::size_t first,
                                  std::size_t count, BatchRooms& rooms, std::vector<BatchedFile>& read) {
  // Where each file of the turn stands.
  enum class Step : unsigned char {
    Done,       // its outcome is set and nothing of it is open
    Opening,    // its open is queued
    Reading,    // its read is queued, linked to its close
    Closing,    // refused after the open: its close is queued
    Alone,      // to be read the plain way, from its path
    AloneOpen,  // to be read the plain way from its open descriptor
  };
  struct Slot {
    Step step = Step::Done;
    int fd = -1;  // open and this reader's to close, unless a queued close has it
    std::size_t size = 0;
    char* room = nullptr;
  };
  std::array<Slot, kBatch> slots;
  // Results: opens and reads in the first kBatch, closes in the next, and
  // the closes of folders left behind after them.
  std::array<int, 2 * kBatch + kRingEntries> results;
  results.fill(kNotDone);

  // Whatever way the turn ends, no descriptor stays open: the ones the
  // ring was not given to close, and the folders the walk left.
  struct Closer {
    std::array<Slot, kBatch>& slots;
    std::vector<int>& left;
    ~Closer() {
      for (Slot& slot : slots) {
        if (slot.fd >= 0) ::close(std::exchange(slot.fd, -1));
      }
      for (const int fd : left) ::close(fd);
      left.clear();
    }
  } closer{slots, left_};

  // The opens, each in the folder the plain path would open it in.
  for (std::size_t k = 0; k < count; ++k) {
    const std::string& path = *relative[first + k];
    const std::size_t slash = path.rfind('/');
    const char* leaf = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (*leaf == '\0') continue;  // Failed, as the plain path answers
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
    RegularRead refused = RegularRead::Failed;
    const int folderFd = plain_.HoldFolder(folder, refused, left_);
    if (folderFd < 0) {
      read[first + k].outcome = refused;
      continue;
    }
    io_uring_sqe& open = ring_->Queue(k);
    open.opcode = IORING_OP_OPENAT;
    open.fd = folderFd;
    open.addr = reinterpret_cast<std::uintptr_t>(leaf);
    open.open_flags = kLeafFlags;
    slots[k].step = Step::Opening;
  }
  bool ringOk = ring_->Run(results.data(), results.size());
  for (std::size_t k = 0; k < count; ++k) {
    Slot& slot = slots[k];
    if (slot.step != Step::Opening) continue;
    const int opened = std::exchange(results[k], kNotDone);
    // A refused open is asked again the plain way, which tells a link, a
    // missing file or a socket apart as it always does.
    if (opened < 0) {
      slot.step = Step::Alone;
      continue;
    }
    slot.fd = opened;
    // The status decides before any byte is read.
    struct stat st;
    BatchedFile& file = read[first + k];
    if (::fstat(slot.fd, &st) != 0) {
      file.outcome = RegularRead::Failed;
      slot.step = Step::Closing;
    } else if (!S_ISREG(st.st_mode)) {
      file.outcome = RegularRead::NotRegular;
      slot.step = Step::Closing;
    } else if (st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > kLargestInBatch) {
      // A file that shows no size may still hold bytes (the kernel's own
      // files): it is read until a read finds nothing.
      slot.step = Step::AloneOpen;
    } else {
      file.opened = StatusOf(st);
      slot.size = static_cast<std::size_t>(st.st_size);
      slot.step = Step::Reading;
    }
  }
  // Every room is had before anything is queued: a room refused (thrown)
  // leaves no entry queued behind it.
  for (std::size_t k = 0; k < count; ++k) {
    if (ringOk && slots[k].step == Step::Reading) slots[k].room = rooms.RoomFor(first + k, slots[k].size);
  }
  // The reads, each linked to its file's close (hard: a short read still
  // closes), the closes of refused files, and the folders left behind.
  for (std::size_t k = 0; ringOk && k < count; ++k) {
    Slot& slot = slots[k];
    if (slot.step != Step::Reading && slot.step != Step::Closing) continue;
    if (slot.step == Step::Reading) {
      io_uring_sqe& bytes = ring_->Queue(k);
      bytes.opcode = IORING_OP_READ;
      bytes.fd = slot.fd;
      bytes.addr = reinterpret_cast<std::uintptr_t>(slot.room);
      // One byte more than the size: a read that fills it shows the file grew.
      bytes.len = static_cast<unsigned>(slot.size + 1);
      bytes.off = 0;
      bytes.flags = IOSQE_IO_HARDLINK;
    }
    io_uring_sqe& close = ring_->Queue(kBatch + k);
    close.opcode = IORING_OP_CLOSE;
    close.fd = slot.fd;
  }
  std::size_t leftInRing = 0;
  if (ringOk) {
    for (; leftInRing < left_.size() && ring_->Room() > 0; ++leftInRing) {
      io_uring_sqe& close = ring_->Queue(2 * kBatch + leftInRing);
      close.opcode = IORING_OP_CLOSE;
      close.fd = left_[leftInRing];
    }
    ringOk = ring_->Run(results.data(), results.size());
  }
  // A close the ring did not run is made here; one it ran (whatever it
  // answered) let go of the descriptor.
  for (std::size_t k = 0; k < count; ++k) {
    Slot& slot = slots[k];
    if (slot.step != Step::Reading && slot.step != Step::Closing) continue;
    const int closed = results[kBatch + k];
    if (closed != kNotDone && closed != -ECANCELED) slot.fd = -1;
  }
  for (std::size_t j = 0; j < leftInRing; ++j) {
    const int closed = results[2 * kBatch + j];
    if (closed != kNotDone && closed != -ECANCELED) left_[j] = -1;
  }
  std::erase(left_, -1);
  if (!ringOk) ring_.reset();

  // What the batch could not settle is read the plain way, one by one:
  // the outcome is the one a read by itself gives now.
  for (std::size_t k = 0; k < count; ++k) {
    Slot& slot = slots[k];
    BatchedFile& file = read[first + k];
    if (slot.step == Step::Reading) {
      if (results[k] == static_cast<int>(slot.size)) {
        file.outcome = RegularRead::Ok;
        file.length = slot.size;
        continue;
      }
      // Grown, shrunk, or refused while read: read again from its path.
      file.opened = FileStat();
      slot.step = Step::Alone;
    }
    if (slot.fd >= 0 && slot.step == Step::Alone) ::close(std::exchange(slot.fd, -1));
    if (slot.step == Step::Alone) {
      ReadAlone(*relative[first + k], first + k, rooms, file);
    } else if (slot.step == Step::AloneOpen) {
      file.outcome = ReadOpenedFile(slot.fd, rooms.Alone(), file.length, &file.opened);
      ::close(std::exchange(slot.fd, -1));
      if (file.outcome == RegularRead::Ok) rooms.Filled(first + k, file.length);
    }
  }
}

}  // namespace platform
