#include "platform/thread_stack.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace {

constexpr std::size_t kDeepBytes = 64 * 1024;

std::uintptr_t PageOf(const volatile void* address) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
}

bool Resident(std::uintptr_t page) {
  unsigned char state = 0;
  return ::mincore(reinterpret_cast<void*>(page), 1, &state) == 0 && (state & 1) != 0;
}

// Touches kDeepBytes of stack below its caller; the page of its middle, and
// a sum that shows the pages hold what was written.
[[gnu::noinline]] std::uintptr_t TouchDeep(unsigned& sum) {
  volatile unsigned char deep[kDeepBytes];
  for (std::size_t i = 0; i < kDeepBytes; ++i) deep[i] = static_cast<unsigned char>(i);
  sum = 0;
  for (std::size_t i = 0; i < kDeepBytes; i += 4096) sum += deep[i + 1];
  return PageOf(&deep[kDeepBytes / 2]);
}

}  // namespace

TEST(ThreadStack, PagesBelowTheCallerGoBackWhileItsOwnFramesStayWhole) {
  // On the first thread it does nothing (the kernel grows that stack).
  platform::ReleaseStackBelowCaller();
  bool deepWasResident = false, deepStayed = true, markerWhole = false;
  unsigned before = 0, after = 0;
  std::thread([&] {
    volatile unsigned char marker[512];
    for (std::size_t i = 0; i < sizeof marker; ++i) marker[i] = static_cast<unsigned char>(i * 7);
    const std::uintptr_t deep = TouchDeep(before);
    deepWasResident = Resident(deep);
    platform::ReleaseStackBelowCaller();
    deepStayed = Resident(deep);
    markerWhole = true;
    for (std::size_t i = 0; i < sizeof marker; ++i) markerWhole = markerWhole && marker[i] == static_cast<unsigned char>(i * 7);
    // The released pages serve again as fresh ones.
    TouchDeep(after);
  }).join();
  EXPECT_TRUE(deepWasResident);
  EXPECT_FALSE(deepStayed);
  EXPECT_TRUE(markerWhole);
  EXPECT_EQ(before, after);
}
