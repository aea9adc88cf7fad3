#include "support/shared_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <thread>

#include "platform/files.h"
#include "support/interpreter_wait.h"
#include "support/paths.h"
#include "support/text.h"

namespace {

constexpr auto kRetry = std::chrono::milliseconds(5);
constexpr auto kLongestRetry = std::chrono::milliseconds(40);

// How many SharedFileLock objects of this thread hold each key: the first
// takes the flock, the others only count.
std::map<std::string, unsigned>& HeldHere() {
  thread_local std::map<std::string, unsigned> held;
  return held;
}

}  // namespace

std::string SharedFileLockName(const std::string& path) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a64(CanonicalPathKey(path))));
  return std::string("Marrowin.file-") + hex;
}

SharedFileLock::SharedFileLock(const std::string& path, std::chrono::milliseconds wait)
    : key_(CanonicalPathKey(path)) {
  unsigned& count = HeldHere()[key_];
  if (count > 0) {
    ++count;
    counted_ = true;
    return;
  }
  const std::string name = SharedFileLockName(path);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = kRetry;
  for (;;) {
    lock_ = platform::AcquireNamedLock(name, platform::LockWait::Try);
    if (lock_.Held()) break;
    if (!lock_.Busy()) {
      refusal_ = "cannot lock " + path + ": " + lock_.Reason() + "; nothing written";
    } else if (std::chrono::steady_clock::now() >= deadline) {
      refusal_ = "another process is changing " + path + " (waited " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s); nothing written";
    }
    if (!refusal_.empty()) {
      HeldHere().erase(key_);
      return;
    }
    InterpreterWait otherLinesRun;  // another process's change: other lines run meanwhile
    std::this_thread::sleep_for(pause);
    // Backs off a little, so a crowd of waiters does not spin.
    pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestRetry));
  }
  ++count;
  counted_ = true;
}

SharedFileLock::~SharedFileLock() {
  if (!counted_) return;
  auto& held = HeldHere();
  const auto it = held.find(key_);
  if (it != held.end() && --it->second == 0) held.erase(it);
  lock_.Release();  // only the outermost object of the thread has the flock
}

SharedEdit EditSharedFile(const std::string& path,
                          const std::function<bool(const SharedFileContent& current, std::string& next,
                                                   std::string& reason)>& change,
                          const std::function<std::string(const std::string& next)>& write) {
  SharedEdit edit;
  SharedFileLock lock(path);
  if (!lock.ok()) {
    edit.failure = SharedEditFailure::kNotLocked;
    edit.reason = lock.Refusal();
    return edit;
  }
  SharedFileContent current;
  platform::ReadOptions options;
  options.regularOnly = true;
  const platform::Status read = platform::ReadWholeFile(path, current.bytes, options);
  if (read.ok()) {
    current.exists = true;
  } else if (read.NotFound() && platform::Lstat(path).kind == platform::FileKind::None) {
    current.bytes.clear();
  } else {
    edit.failure = SharedEditFailure::kUnreadable;
    edit.reason = "cannot read " + path + " (" + read.Reason() + "); left as it is";
    return edit;
  }
  std::string next;
  if (!change(current, next, edit.reason)) {
    edit.ok = edit.reason.empty();
    if (!edit.ok) edit.failure = SharedEditFailure::kRefused;
    return edit;
  }
  edit.reason = write(next);
  edit.ok = edit.written = edit.reason.empty();
  if (!edit.ok) edit.failure = SharedEditFailure::kWrite;
  return edit;
}
