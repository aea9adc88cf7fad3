// How many cores this process may use.
#pragma once

#include <cstddef>

namespace platform {

// The CPUs the calling thread may run on (its affinity mask, which taskset,
// a container's cpuset or a cgroup narrows), at least 1. The count of the
// machine's CPUs is not it: threads sized by that on a process held to two
// cores of eight took turns on those two.
std::size_t UsableCores();

}  // namespace platform
