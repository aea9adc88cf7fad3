#include "vcstore/mirror_blocks.h"

#include <algorithm>
#include <new>

HugePageBlocks::~HugePageBlocks() {
  for (platform::MappedRegion& region : regions_) platform::UnmapRegion(region);
}

void* HugePageBlocks::do_allocate(std::size_t bytes, std::size_t alignment) {
  constexpr std::size_t kHuge = platform::kHugePageBytes;
  if (alignment > kHuge || bytes > SIZE_MAX - kHuge) throw std::bad_alloc();
  const std::size_t rounded = std::max<std::size_t>((bytes + kHuge - 1) / kHuge * kHuge, kHuge);
  regions_.reserve(regions_.size() + 1);  // the mapping is never left unrecorded
  platform::MappedRegion region = platform::MapHugeRegion(rounded, kHuge);
  if (region.start == nullptr) throw std::bad_alloc();
  void* block = region.start;
  regions_.push_back(std::move(region));
  return block;
}

void HugePageBlocks::do_deallocate(void* block, std::size_t, std::size_t) {
  const auto found = std::find_if(regions_.begin(), regions_.end(),
                                  [block](const platform::MappedRegion& region) { return region.start == block; });
  if (found == regions_.end()) return;
  platform::UnmapRegion(*found);
  regions_.erase(found);
}
