// Runs the real mw binary as a child process in an environment of its own:
// a temporary data root ("--conf"), HOME and XDG_RUNTIME_DIR in temporary
// folders, no graphical session (so no browser is ever opened), standard
// output and error captured apart, standard input from text, from
// /dev/null or from a terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../platform/process_scan.h"
#include "../platform/temp_folder.h"
#include "cli/resident_client.h"
#include "support/roots.h"

extern char** environ;

namespace testing_mw {

// What one run left behind. `finished` is false when the run (its exit and
// the end of both output pipes) did not come within the time limit; the
// child was then killed.
struct MwRun {
  std::string out;
  std::string err;
  int exitCode = -1;
  bool finished = false;
};

enum class Input { kNull, kText, kTerminal };

// The folders of one test and the environment its mw processes get.
class MwWorld {
 public:
  MwWorld() {
    for (const char* name : {"conf", "home", "run", "work"}) mkdir((root_ / name).c_str(), 0700);
    static const char* const kDropped[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "ProgramData=", "XDG_DATA_HOME=",
                                           "LOCALAPPDATA=", "USERPROFILE=", "HOME=", "XDG_RUNTIME_DIR="};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      bool dropped = false;
      for (const char* prefix : kDropped) dropped = dropped || std::strncmp(*entry, prefix, std::strlen(prefix)) == 0;
      if (!dropped) env_.push_back(*entry);
    }
    env_.push_back("HOME=" + (root_ / "home"));
    env_.push_back("XDG_RUNTIME_DIR=" + (root_ / "run"));
  }

  // Adds "NAME=value" to the environment of the mw processes started later.
  void AddEnvironment(const std::string& entry) { env_.push_back(entry); }

  // Sets NAME to value for the mw processes started later, in place of what
  // was there.
  void SetEnvironment(const std::string& name, const std::string& value) {
    UnsetEnvironment(name);
    env_.push_back(name + "=" + value);
  }

  // Leaves NAME out of the environment of the mw processes started later.
  void UnsetEnvironment(const std::string& name) {
    std::erase_if(env_, [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
  }

  // The value of NAME in the environment of the mw processes; empty when
  // unset.
  std::string Environment(const std::string& name) const {
    for (const std::string& entry : env_) {
      if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
    }
    return std::string();
  }

  std::string conf() const { return root_ / "conf"; }
  std::string work() const { return root_ / "work"; }
  std::string run() const { return root_ / "run"; }  // XDG_RUNTIME_DIR

  // The folder later mw processes start in: work() unless set here.
  void SetStartFolder(const std::string& folder) { startFolder_ = folder; }

  // argv for mw: "--port P --conf <conf>" and then the words.
  std::vector<std::string> Args(std::uint16_t port, const std::vector<std::string>& words) const {
    std::vector<std::string> args = {MW_BINARY, "--port", std::to_string(port), "--conf", conf()};
    args.insert(args.end(), words.begin(), words.end());
    return args;
  }

  // Starts mw in the work folder; stdout and stderr go to the given
  // descriptors (closed here), stdin as asked. Returns the pid, or -1.
  pid_t Start(const std::vector<std::string>& args, int outFd, int errFd, int inFd) const {
    std::vector<char*> argv, envp;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : env_) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string folder = startFolder_.empty() ? work() : startFolder_;
    pid_t pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls: the test may run threads.
      dup2(inFd, 0);
      dup2(outFd, 1);
      dup2(errFd, 2);
      if (chdir(folder.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(outFd);
    close(errFd);
    return pid;
  }

  // One whole run of mw with the words, waiting at most timeoutMs. Text is
  // standard input (kText), or what is typed at the terminal (kTerminal).
  MwRun Run(std::uint16_t port, const std::vector<std::string>& words, Input input = Input::kNull,
            const std::string& text = "", int timeoutMs = 60000) const {
    return RunArgs(Args(port, words), input, text, timeoutMs);
  }

  // As Run, with the whole argv given (args[0] is the program).
  MwRun RunArgs(const std::vector<std::string>& args, Input input = Input::kNull, const std::string& text = "",
                int timeoutMs = 60000) const {
    MwRun run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
    int inChild = -1, inParent = -1;
    if (input == Input::kText) {
      int in[2];
      if (pipe2(in, O_CLOEXEC) != 0) return run;
      inChild = in[0];
      inParent = in[1];
    } else if (input == Input::kTerminal) {
      inParent = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (inParent < 0 || grantpt(inParent) != 0 || unlockpt(inParent) != 0) return run;
      inChild = open(ptsname(inParent), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } else {
      inChild = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    pid_t pid = Start(args, out[1], err[1], inChild);
    close(inChild);
    if (input == Input::kText) {
      signal(SIGPIPE, SIG_IGN);
      (void)!write(inParent, text.data(), text.size());
      close(inParent);
      inParent = -1;
    } else if (input == Input::kTerminal && !text.empty()) {
      // Typed at the terminal; it stays open until the run ends.
      (void)!write(inParent, text.data(), text.size());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool outOpen = true, errOpen = true;
    while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
      pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
      if (poll(fds, 2, 100) <= 0) continue;
      char buffer[4096];
      if (fds[0].revents != 0) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) run.out.append(buffer, static_cast<size_t>(n));
        else outOpen = false;
      }
      if (fds[1].revents != 0) {
        ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n > 0) run.err.append(buffer, static_cast<size_t>(n));
        else errOpen = false;
      }
    }
    run.finished = !outOpen && !errOpen;
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waited != pid) {
      run.finished = false;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    close(out[0]);
    close(err[0]);
    if (inParent >= 0) close(inParent);
    return run;
  }

 private:
  testing_files::TempFolder root_;
  std::vector<std::string> env_;
  std::string startFolder_;
};

// Standard error without the front door's own notices (lines that begin
// "Marrowin: ", such as the one saying it started a resident).
inline std::string WithoutNotices(const std::string& err) {
  std::string kept;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(at, 10, "Marrowin: ") != 0) kept.append(err, at, end - at);
    at = end;
  }
  return kept;
}

// The answer of a run as one text: what went to standard output, then what
// went to standard error (an answer that failed), notices left out.
inline std::string AnswerOf(const MwRun& run) { return run.out + WithoutNotices(run.err); }

// The exit status an answer of one line stands for: 1 when it failed
// ("ERROR" on standard error), else 0.
inline int StatusOfAnswer(const MwRun& run) { return WithoutNotices(run.err).rfind("ERROR", 0) == 0 ? 1 : 0; }

// Stops the resident of the port with the shutdown token of the data root,
// as a client of that root would; true when the port went quiet.
inline bool StopResident(std::uint16_t port, const std::string& conf) {
  SetDataRootOverride(conf);
  bool stopped = ShutdownResident(port);
  SetDataRootOverride("");
  return stopped;
}

// Stops the resident of the data root serving the port, however loaded the
// machine: a probe or an accept that times out is not taken for a quiet
// port, so it asks again until the resident is gone, nothing listens, or
// the port's holder refuses this root's token or is another root's
// resident (neither is ours to stop).
inline void EnsureResidentStopped(std::uint16_t port, const std::string& conf) {
  SetDataRootOverride(conf);
  testing_proc::Eventually(
      [port] {
        const ShutdownOutcome outcome = RequestShutdown(port);
        return outcome == ShutdownOutcome::kStopped || outcome == ShutdownOutcome::kRefused ||
               outcome == ShutdownOutcome::kUnproven ||
               (outcome == ShutdownOutcome::kNotListening && ProbeResident(port) == kProbeNothing);
      },
      std::chrono::seconds(60));
  SetDataRootOverride("");
}

// Stops the resident of the port when the test ends, however it ends.
class ResidentGuard {
 public:
  ResidentGuard(std::uint16_t port, std::string conf) : port_(port), conf_(std::move(conf)) {}
  ~ResidentGuard() { EnsureResidentStopped(port_, conf_); }
  ResidentGuard(const ResidentGuard&) = delete;
  ResidentGuard& operator=(const ResidentGuard&) = delete;

 private:
  std::uint16_t port_;
  std::string conf_;
};

}  // namespace testing_mw
