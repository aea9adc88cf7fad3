#include "platform/mapped_tears.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace platform {
namespace {

// The guarded ranges, read by the signal handler without a lock: a slot's
// length is set last and cleared first, so the handler never sees a range
// that is only half there.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::size_t> length{0};
  std::atomic<unsigned> tears{0};
};
constexpr int kSlots = 4096;
Slot gSlots[kSlots];

std::once_flag gInstalled;
struct sigaction gBefore {};  // what SIGBUS did before the guard: still done outside every range
std::uintptr_t gPage = 4096;

void OnBus(int number, siginfo_t* info, void* context) {
  // Only the kernel's fault on a page the file no longer has is a tear: a
  // SIGBUS sent by a program, or one for a memory error, names no such page.
  if (info->si_code == BUS_ADRERR) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : gSlots) {
      const std::size_t length = slot.length.load(std::memory_order_acquire);
      const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
      if (length == 0 || at < start || at - start >= length) continue;
      // The page the file no longer has becomes zeros of this process's own,
      // and the access that faulted is made again on them.
      void* page = reinterpret_cast<void*>(at & ~(gPage - 1));
      if (::mmap(page, gPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
      slot.tears.fetch_add(1, std::memory_order_release);
      return;
    }
  }
  if ((gBefore.sa_flags & SA_SIGINFO) != 0 && gBefore.sa_sigaction != nullptr) {
    gBefore.sa_sigaction(number, info, context);
    return;
  }
  if (gBefore.sa_handler != SIG_DFL && gBefore.sa_handler != SIG_IGN && gBefore.sa_handler != nullptr) {
    gBefore.sa_handler(number);
    return;
  }
  // Not ours: the signal comes again under the action it had before, which
  // ends the process. A fault would come again as its access is made
  // again; one sent by a program would not, so it is raised anew.
  ::sigaction(SIGBUS, &gBefore, nullptr);
  ::raise(number);
}

void Install() {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) gPage = static_cast<std::uintptr_t>(page);
  struct sigaction action {};
  action.sa_sigaction = OnBus;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &gBefore);
}

}  // namespace

TearGuard::TearGuard(const char* start, std::size_t length) {
  if (start == nullptr || length == 0) return;
  std::call_once(gInstalled, Install);
  for (int i = 0; i < kSlots; ++i) {
    bool free = false;
    if (!gSlots[i].taken.compare_exchange_strong(free, true)) continue;
    gSlots[i].tears.store(0, std::memory_order_relaxed);
    gSlots[i].start.store(reinterpret_cast<std::uintptr_t>(start), std::memory_order_release);
    gSlots[i].length.store(length, std::memory_order_release);
    slot_ = i;
    return;
  }
}

TearGuard& TearGuard::operator=(TearGuard&& other) noexcept {
  if (this != &other) {
    Forget();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

bool TearGuard::Torn() const { return slot_ >= 0 && gSlots[slot_].tears.load(std::memory_order_acquire) != 0; }

void TearGuard::Forget() {
  if (slot_ < 0) return;
  gSlots[slot_].length.store(0, std::memory_order_release);
  gSlots[slot_].start.store(0, std::memory_order_release);
  gSlots[slot_].taken.store(false, std::memory_order_release);
  slot_ = -1;
}

}  // namespace platform
