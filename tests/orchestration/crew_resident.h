// The fixture of the crew tests through the real mw: a resident on a free
// port with its own data root, the built bridge and claude_code adapter,
// and the stand-in "claude" (tests/bots/stand_in_claude.h) first on PATH.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "../bots/stand_in_claude.h"
#include "../platform/process_scan.h"
#include "../platform/temp_folder.h"
#include "../worklanes/lanes_resident.h"
#include "platform/worker.h"

namespace crew_test {

using stand_in::Contains;

class Crews : public ::testing::Test {
 protected:
  Crews() {
    stand_in::Install(tmp_ / "bin");
    const char* path = getenv("PATH");
    // Set before the world copies the environment.
    setenv("PATH", ((tmp_ / "bin") + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    setenv("STANDIN_DIR", tmp_.path().c_str(), 1);
    resident_ = std::make_unique<testing_lanes::LanesResident>();
  }

  testing_server::Answer Post(const std::string& target, const std::string& headers = "") {
    return testing_server::Request(resident_->port(), "POST", target, headers);
  }
  testing_server::Answer Get(const std::string& target) {
    return testing_server::Request(resident_->port(), "GET", target);
  }
  std::string Mw(const std::string& line) { return resident_->Mw(line); }
  // The answers the stand-in gives: "<pattern>\t<answer>" lines.
  void Answers(const std::string& lines) { std::ofstream(tmp_ / "answers") << lines; }
  std::string Memos(const std::string& topic) { return Mw("memory.memos x, tasks/alpha, " + topic); }
  // The pids of the crew's bridges: processes whose command line names
  // the seat.
  // A bridge's child between its fork and its exec still shows the
  // bridge's command line: only the outermost counts.
  std::vector<int> BridgesOf(const std::string& seat) {
    std::vector<testing_proc::ProcInfo> found;
    for (const testing_proc::ProcInfo& process : testing_proc::AllProcesses()) {
      if (process.state == 'Z') continue;
      const std::string line = testing_proc::CommandLineOf(process.pid) + " ";
      if (Contains(line, " --bot " + seat + " ") && Contains(line, " --port " + std::to_string(resident_->port()) + " "))
        found.push_back(process);
    }
    std::vector<int> pids;
    for (const testing_proc::ProcInfo& process : found) {
      bool nested = false;
      for (const testing_proc::ProcInfo& other : found) nested = nested || other.pid == process.ppid;
      if (!nested) pids.push_back(process.pid);
    }
    return pids;
  }

  // The worker marker a seat's bridge carries ("MARROWIN_WORKER=<resident
  // pid>:<id>"): every process the seat started carries it too, also one
  // that left its group or session. "" when the seat has no bridge.
  std::string MarkerOf(const std::string& seat) {
    for (int pid : BridgesOf(seat))
      for (const std::string& item : testing_proc::EnvironmentOf(pid))
        if (item.rfind("MARROWIN_WORKER=", 0) == 0) return item;
    return "";
  }
  // Live processes carrying exactly the marker.
  static std::vector<int> MarkedWith(const std::string& marker) {
    std::vector<int> found;
    for (const testing_proc::ProcInfo& process : testing_proc::AllProcesses()) {
      if (process.state == 'Z') continue;
      for (const std::string& item : testing_proc::EnvironmentOf(process.pid))
        if (item == marker) found.push_back(process.pid);
    }
    return found;
  }

  // Every argv the stand-in recorded.
  std::string StandInArgv() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path()))
      if (entry.path().filename().string().rfind("argv.", 0) == 0) all += testing_proc::ReadAll(entry.path());
    return all;
  }

  testing_files::TempFolder tmp_;
  std::unique_ptr<testing_lanes::LanesResident> resident_;
};

}  // namespace crew_test
