#include "platform/detached_process.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

// Only async-signal-safe calls between fork and exec: the caller may have
// other threads.
[[noreturn]] void ExecInGrandchild(char* const* args, const char* folder, int reportFd) {
  int devNull = open("/dev/null", O_RDWR);
  if (devNull >= 0) {
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
  }
  if (folder && chdir(folder) != 0) {
    int error = errno;
    ssize_t ignored = write(reportFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  // Everything above 2 goes, except the close-on-exec report pipe, which
  // closes itself when exec succeeds.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != reportFd) close(fd);
  execv(args[0], args);
  int error = errno;
  ssize_t ignored = write(reportFd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

bool SpawnDetached(const std::vector<std::string>& argv, const std::string& workingFolder) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const char* folder = workingFolder.empty() ? nullptr : workingFolder.c_str();

  // A child writes errno here when it cannot fork or exec; a successful exec
  // closes the pipe with nothing written.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    close(report[0]);
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) {
      int error = errno;
      ssize_t ignored = write(report[1], &error, sizeof error);
      (void)ignored;
    }
    if (grandchild != 0) _exit(0);
    ExecInGrandchild(args.data(), folder, report[1]);
  }
  close(report[1]);
  // Failures of both children come through the pipe, so the intermediate
  // child's exit status is not needed (a sanitizer may change it).
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  int execError = 0;
  ssize_t got;
  do {
    got = read(report[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  return got == 0;
}

}  // namespace platform
