#include "platform/detached_process.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/cgroup_end.h"
#include "platform/own_cgroup.h"
#include "platform/own_children.h"

namespace platform {

namespace {

// Marks the grandchild's errno in the pipe, apart from the intermediate
// child's pid (pids stay below 2^22), whichever of the two writes first.
constexpr int kExecFailed = 1 << 30;

// Only async-signal-safe calls between fork and exec: the caller may have
// other threads.
[[noreturn]] void ExecInGrandchild(char* const* args, const char* folder, int reportFd, int handedFd) {
  int devNull = open("/dev/null", O_RDWR);
  if (devNull >= 0) {
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
  }
  if (folder && chdir(folder) != 0) {
    int error = errno | kExecFailed;
    ssize_t ignored = write(reportFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  // Everything above 2 goes, except the close-on-exec report pipe, which
  // closes itself when exec succeeds, and the handed descriptor, which
  // stays open across it.
  if (handedFd > 2) fcntl(handedFd, F_SETFD, 0);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != reportFd && fd != handedFd) close(fd);
  execv(args[0], args);
  int error = errno | kExecFailed;
  ssize_t ignored = write(reportFd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

bool SpawnDetached(const std::vector<std::string>& argv, const std::string& workingFolder, int* startedPid,
                   int handedFd) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const char* folder = workingFolder.empty() ? nullptr : workingFolder.c_str();

  // The intermediate child writes the grandchild's pid here (or minus
  // errno when it cannot fork); the grandchild writes errno when it cannot
  // exec, and a successful exec closes the pipe with nothing written.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  int grandchild = 0;
  // Started for someone else: it leaves the starter's own cgroup, which is
  // ended with the starter, before it forks the grandchild.
  const std::string outside = OwnCgroupOfThisProcess().outside;
  // A subreaper starter adopts the grandchild once the intermediate child
  // is gone: its pid is read under the lock of the children's notes and
  // let go of there, before any look of the reaper can take it for an
  // orphan to end.
  const pid_t child = StartOwnChild(
      [&] {
        const pid_t pid = fork();
        if (pid == 0) {
          close(report[0]);
          setsid();
          if (!outside.empty()) (void)MoveSelfToCgroup(outside.c_str());
          const pid_t started = fork();
          if (started == 0) ExecInGrandchild(args.data(), folder, report[1], handedFd);
          const int said = started > 0 ? static_cast<int>(started) : -errno;
          ssize_t ignored = write(report[1], &said, sizeof said);
          (void)ignored;
          _exit(0);
        }
        if (pid > 0) {
          close(report[1]);
          report[1] = -1;
          ssize_t got;
          do got = read(report[0], &grandchild, sizeof grandchild);
          while (got < 0 && errno == EINTR);
          if (got != static_cast<ssize_t>(sizeof grandchild) || (grandchild & kExecFailed) != 0) grandchild = -EIO;
        }
        return static_cast<int>(pid);
      },
      &grandchild);
  if (report[1] >= 0) close(report[1]);
  if (child < 0) {
    close(report[0]);
    return false;
  }
  // Failures of both children come through the pipe, so the intermediate
  // child's exit status is not needed (a sanitizer may change it).
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  int execError = 0;
  ssize_t got = 0;
  if (grandchild > 0) {
    do got = read(report[0], &execError, sizeof execError);
    while (got < 0 && errno == EINTR);
  }
  close(report[0]);
  const bool started = grandchild > 0 && got == 0;
  if (started && startedPid != nullptr) *startedPid = grandchild;
  return started;
}

}  // namespace platform
