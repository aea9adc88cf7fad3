#include "platform/group_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/marked_processes.h"
#include "platform/own_children.h"
#include "platform/program_lookup.h"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Relation {
  int pid, ppid, pgrp;
};

std::vector<Relation> ProcessesNearMe() {
  std::vector<Relation> found;
  const int self = ::getpid();
  const int group = ::getpgrp();
  DIR* dir = ::opendir("/proc");
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == self) continue;
    // A process may end while it is read: then it is not near any more.
    ProcessStat stat;
    if (!ReadProcessStat(static_cast<int>(pid), stat) || stat.state == 'Z') continue;
    if (stat.parent == self || stat.group == group) found.push_back({static_cast<int>(pid), stat.parent, stat.group});
  }
  ::closedir(dir);
  return found;
}

}  // namespace

GroupRun RunInThisGroup(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                        std::chrono::milliseconds limit) {
  GroupRun run;
  // Found by the search every check before a launch uses, so a program the
  // resident saw before it started this worker is the one run here.
  const ProgramLookup program = LookUpProgram(argv.empty() ? std::string() : argv[0], std::string());
  if (program.path.empty()) {
    run.launchFailed = true;
    run.error = program.error;
    return run;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    run.launchFailed = true;
    run.error = errno;
    return run;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) env.push_back(*entry);
  for (const std::string& add : environment) {
    const std::string name = add.substr(0, add.find('=') + 1);
    std::erase_if(env, [&](const std::string& item) { return item.compare(0, name.size(), name) == 0; });
    env.push_back(add);
  }
  std::vector<char*> args, envp;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const std::string& item : env) envp.push_back(const_cast<char*>(item.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  int error = 0;
  (void)StartOwnChild([&] {
    error = ::posix_spawn(&pid, program.path.c_str(), &actions, nullptr, args.data(), envp.data());
    return error == 0 ? static_cast<int>(pid) : -1;
  });
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (error != 0) {
    ::close(pipeFds[0]);
    run.launchFailed = true;
    run.error = error;
    return run;
  }
  const auto deadline = Clock::now() + limit;
  auto drainUntil = Clock::time_point::max();
  bool open = true, ended = false;
  int status = 0;
  while (open) {
    const auto now = Clock::now();
    if (!ended) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        drainUntil = now + std::chrono::milliseconds(200);
      } else if (now >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.timedOut = true;
        ended = true;
        drainUntil = now;
      }
    }
    if (ended && now >= drainUntil) break;
    pollfd fd{pipeFds[0], POLLIN, 0};
    if (::poll(&fd, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n > 0)
        run.output.append(buffer, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        open = false;
    }
  }
  ::close(pipeFds[0]);
  if (!ended) ::waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return run;
}

void SweepEndedChildren() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void EndOwnGroupAndChildren(std::chrono::milliseconds grace) {
  for (const Relation& process : ProcessesNearMe()) ::kill(process.pid, SIGTERM);
  const auto until = Clock::now() + grace;
  while (Clock::now() < until) {
    SweepEndedChildren();
    if (ProcessesNearMe().empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const Relation& process : ProcessesNearMe()) ::kill(process.pid, SIGKILL);
  const auto reapUntil = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < reapUntil) {
    SweepEndedChildren();
    if (ProcessesNearMe().empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int ParentProcessId() { return static_cast<int>(::getppid()); }

}  // namespace platform
