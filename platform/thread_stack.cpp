#include "platform/thread_stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

namespace {

// The lowest address of the calling thread's stack above its guard page: 0
// before the first look, 1 when there is none to release (the first thread,
// or the bounds could not be read). One look per thread.
thread_local std::uintptr_t tStackLow = 0;

// Room kept below this function's frame pointer for its own locals and the
// system call's wrapper.
constexpr std::uintptr_t kCallRoom = 256;

std::uintptr_t LookUpStackLow() {
  if (::getpid() == ::gettid()) return 1;
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return 1;
  void* low = nullptr;
  std::size_t size = 0;
  const bool known = ::pthread_attr_getstack(&attributes, &low, &size) == 0 && low != nullptr;
  ::pthread_attr_destroy(&attributes);
  return known ? reinterpret_cast<std::uintptr_t>(low) : 1;
}

}  // namespace

[[gnu::noinline]] void ReleaseStackBelowCaller() {
  if (tStackLow == 0) tStackLow = LookUpStackLow();
  if (tStackLow == 1) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // Whole pages below this frame's locals and the madvise call's return
  // address (well within kCallRoom) go; the page those lie in stays.
  const std::uintptr_t end = (here - kCallRoom) & ~(page - 1);
  if (end <= tStackLow) return;
  ::madvise(reinterpret_cast<void*>(tStackLow), end - tStackLow, MADV_DONTNEED);
}

}  // namespace platform
