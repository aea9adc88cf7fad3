#include "interpreter/store_services.h"

#include <atomic>

namespace {

std::atomic<StorePathCounter> gStorePathCounter{nullptr};

}  // namespace

void InstallStorePathCounter(StorePathCounter counter) { gStorePathCounter.store(counter); }

std::uint64_t StorePathCount(VcStore& store) {
  const StorePathCounter counter = gStorePathCounter.load();
  return counter != nullptr ? counter(store) : 0;
}
