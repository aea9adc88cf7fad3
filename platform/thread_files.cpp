#include "platform/thread_files.h"

#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace platform {

bool TakeOwnDescriptorTable() {
  // Every signal another thread may take instead; the ones a fault raises
  // on this thread itself stay deliverable.
  sigset_t asynchronous;
  ::sigfillset(&asynchronous);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) ::sigdelset(&asynchronous, fault);
  if (::pthread_sigmask(SIG_BLOCK, &asynchronous, nullptr) != 0) return false;
  // Unsharing the table and closing everything above the standard three is
  // one call: the copy never holds another thread's descriptor open.
  return ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_UNSHARE) == 0;
}

}  // namespace platform
