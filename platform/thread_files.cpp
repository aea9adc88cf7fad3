#include "platform/thread_files.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

bool TakeOwnDescriptorTable() {
  // Unsharing the table and closing everything above the standard three is
  // one call: the copy never holds another thread's descriptor open.
  return ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_UNSHARE) == 0;
}

}  // namespace platform
