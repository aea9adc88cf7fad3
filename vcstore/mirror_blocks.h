// Memory for what a load builds from the whole mirror in one burst (the
// folders as the walk's threads list them): regions of whole huge pages,
// each page faulted in when first written, instead of the allocator's
// 4 KiB pages, each a fault of its own (the mirror of a large tree lists
// megabytes of folders, and a fault costs about as much for a huge page as
// for four small ones). A region goes back to the system whole when its
// arena lets it go.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <vector>

#include "platform/memory.h"

// The upstream of a monotonic arena: each block asked for is a region of
// its own, rounded up to whole huge pages; the blocks are unmapped when
// given back, and any left when it is destroyed. Not shared between
// threads: one arena (one thread at a time) uses it.
class HugePageBlocks final : public std::pmr::memory_resource {
 public:
  HugePageBlocks() = default;
  ~HugePageBlocks() override;
  HugePageBlocks(const HugePageBlocks&) = delete;
  HugePageBlocks& operator=(const HugePageBlocks&) = delete;

 private:
  // Throws std::bad_alloc when no region can be mapped.
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::vector<platform::MappedRegion> regions_;  // the blocks handed out and not given back
};
