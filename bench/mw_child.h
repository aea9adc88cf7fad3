// The real mw started by a benchmark in a world of its own: a temporary
// root holding conf/, work/, run/ and home/.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace bench_mw {

// Starts `mw --port P --conf <root>/conf <words>` in <root>/work with this
// process's environment, except HOME=<root>/home, XDG_RUNTIME_DIR=<root>/run,
// no display, and MW_TEST_NARROW_LOOPBACK=1 (peers at 127.0.0.2 and up then
// stand for hosts elsewhere). Its standard streams go to /dev/null. The
// child's pid, -1 when it could not be forked; the caller reaps it.
inline pid_t StartMw(const std::string& root, std::uint16_t port, const std::vector<std::string>& words) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "HOME=", 5) == 0 || std::strncmp(*entry, "XDG_RUNTIME_DIR=", 16) == 0 ||
        std::strncmp(*entry, "DISPLAY=", 8) == 0 || std::strncmp(*entry, "WAYLAND_DISPLAY=", 16) == 0)
      continue;
    env.push_back(*entry);
  }
  env.push_back("HOME=" + root + "/home");
  env.push_back("XDG_RUNTIME_DIR=" + root + "/run");
  env.push_back("MW_TEST_NARROW_LOOPBACK=1");
  std::vector<std::string> args = {MW_BINARY, "--port", std::to_string(port), "--conf", root + "/conf"};
  args.insert(args.end(), words.begin(), words.end());
  const std::string work = root + "/work";
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(work.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace bench_mw
