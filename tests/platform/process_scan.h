// Looking at processes through /proc the way a user would check for
// orphans: who carries the worker marker, who is in a process group, who
// is a zombie of whom. Shared by the worker tests and the bot tests.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_proc {

struct ProcInfo {
  int pid = 0;
  char state = '?';
  int ppid = 0;
  int pgrp = 0;
  int session = 0;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool ReadInfo(int pid, ProcInfo& info) {
  const std::string text = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 2));
  info.pid = pid;
  rest >> info.state >> info.ppid >> info.pgrp >> info.session;
  return static_cast<bool>(rest);
}

inline std::vector<ProcInfo> AllProcesses() {
  std::vector<ProcInfo> all;
  DIR* dir = opendir("/proc");
  if (!dir) return all;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    ProcInfo info;
    if (end != entry->d_name && *end == '\0' && ReadInfo(static_cast<int>(pid), info)) all.push_back(info);
  }
  closedir(dir);
  return all;
}

// The NUL-separated environment of a live process, as "NAME=value" items.
inline std::vector<std::string> EnvironmentOf(int pid) {
  std::vector<std::string> items;
  const std::string text = ReadAll("/proc/" + std::to_string(pid) + "/environ");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    items.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

// argv of a live process joined by blanks.
inline std::string CommandLineOf(int pid) {
  std::string text = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

// Live (not zombie) processes whose environment has an item starting with
// the given text ("MARROWIN_WORKER=<pid>:").
inline std::vector<int> MarkedProcesses(const std::string& itemPrefix) {
  std::vector<int> found;
  for (const ProcInfo& info : AllProcesses()) {
    if (info.state == 'Z') continue;
    for (const std::string& item : EnvironmentOf(info.pid))
      if (item.compare(0, itemPrefix.size(), itemPrefix) == 0) {
        found.push_back(info.pid);
        break;
      }
  }
  return found;
}

inline std::vector<int> ZombieChildrenOf(int parent) {
  std::vector<int> found;
  for (const ProcInfo& info : AllProcesses())
    if (info.ppid == parent && info.state == 'Z') found.push_back(info.pid);
  return found;
}

inline std::vector<int> GroupMembers(int pgrp) {
  std::vector<int> found;
  for (const ProcInfo& info : AllProcesses())
    if (info.pgrp == pgrp && info.state != 'Z') found.push_back(info.pid);
  return found;
}

// Whether every thread of the process has stopped (or is ending): a stop
// signal reaches each thread only when it next leaves the kernel, so until
// this holds some thread may still take a connection and answer.
inline bool EveryThreadStopped(int pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return false;
  bool stopped = true;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string text = ReadAll(tasks + "/" + entry->d_name + "/stat");
    const size_t close = text.rfind(')');
    const char state = close == std::string::npos || close + 2 >= text.size() ? 'X' : text[close + 2];
    if (state != 'T' && state != 't' && state != 'Z' && state != 'X') stopped = false;
  }
  closedir(dir);
  return stopped;
}

// Whether the signal is in one of the process's masks of /proc/<pid>/status:
// "SigIgn" once a shell has run its "trap '' SIG", "SigCgt" once a program
// has installed its handler.
inline bool InSignalMask(int pid, const std::string& mask, int signal) {
  std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(mask + ":", 0) == 0)
      return (std::stoull(line.substr(mask.size() + 1), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

// Polls the condition every 20 ms for at most the wait, and never for less
// than a minute: on a loaded two-core machine a spawned process may take many
// seconds to start, answer or be reaped. A condition that holds ends the wait.
inline bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + std::max(wait, std::chrono::milliseconds(60000));
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testing_proc
