// Finds the process of the resident serving a port on a test's data root,
// by reading /proc: for tests that kill it with SIGKILL.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../platform/process_scan.h"

namespace testing_mw {

// The mw process whose command line names the data root `conf` and the
// port, or -1. Its guard is a fork of it with the same command line, and the
// guard of a resident killed a moment ago may still be ending: the resident
// is the newest one whose parent is not another of them.
inline pid_t ResidentPid(const std::string& conf, std::uint16_t port) {
  std::map<pid_t, std::pair<pid_t, unsigned long long>> matches;  // pid -> parent, start time
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string cmdline = text.str();
    if (cmdline.find(MW_BINARY) != 0 || cmdline.find(conf) == std::string::npos ||
        cmdline.find(std::string(1, '\0') + std::to_string(port) + '\0') == std::string::npos) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // After the name in parentheses: state, parent, ... start time (22nd field).
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    pid_t parent = 0;
    unsigned long long started = 0;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
      if (i == 4) parent = static_cast<pid_t>(std::stol(field));
      if (i == 22) started = std::stoull(field);
    }
    matches[static_cast<pid_t>(std::stol(name))] = {parent, started};
  }
  pid_t newest = -1;
  unsigned long long newestStart = 0;
  for (const auto& [pid, about] : matches) {
    if (matches.count(about.first) == 0 && (newest < 0 || about.second >= newestStart)) {
      newest = pid;
      newestStart = about.second;
    }
  }
  return newest;
}

// The resident's running guards ("mw-guard", its children; one but for
// the moment a killed guard's successor is started).
inline std::vector<int> GuardsOf(pid_t resident) {
  std::vector<int> found;
  for (const testing_proc::ProcInfo& info : testing_proc::AllProcesses())
    if (info.ppid == resident && info.state != 'Z' &&
        testing_proc::CommandLineOf(info.pid).rfind("mw-guard", 0) == 0)
      found.push_back(info.pid);
  return found;
}

}  // namespace testing_mw
