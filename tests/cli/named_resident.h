// Names a process as the resident of a port in a data root's record
// ("<data root>/.residents/<port>": "<pid> <start time>\n"), as a resident
// names itself before it listens. For tests whose stand-in plays a genuine
// resident: the stand-in's sockets are held by the test process, so the
// record names the test process (or the child that serves).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_client {

// The start time of a process in clock ticks since boot (the 22nd field of
// /proc/<pid>/stat); 0 when it is gone.
inline unsigned long long ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line) || line.rfind(')') == std::string::npos) return 0;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) return std::stoull(field);
  return 0;
}

// The record's text for the process.
inline std::string ResidentRecordText(pid_t pid, unsigned long long start) {
  return std::to_string(pid) + " " + std::to_string(start) + "\n";
}

inline void NameAsResident(const std::string& dataRoot, std::uint16_t port, pid_t pid = ::getpid()) {
  std::filesystem::create_directories(dataRoot + "/.residents");
  std::ofstream(dataRoot + "/.residents/" + std::to_string(port)) << ResidentRecordText(pid, ProcessStartTime(pid));
}

}  // namespace testing_client
