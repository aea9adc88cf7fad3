// The store loses nothing, checked against a model: random check-ins,
// outside writes and deletes, moves, restores, file/folder swaps and long
// names, with the resident stopped or killed with SIGKILL at random points
// and the working tree changed while it is down. Everything goes through the
// real mw binary and a resident on a temporary data root, which re-enrols
// the folder at every start.
//
// After every step each touched path is read back with fsvctl:log and
// fsvctl:open: a version once seen keeps its line (number, author, time,
// size) and its bytes forever, across every restart, and every content ever
// written or saved is reachable under its path. The run is bounded (about
// 40 s here; MW_CRASH_SECONDS sets it) and seedable (MW_CRASH_SEED); the
// seed is printed with every failure. bench/no_loss_crash.sh runs it long,
// over many seeds.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/resident_client.h"
#include "support/text.h"
#include "tests/cli/mw_process.h"
#include "tests/server/test_server.h"

namespace fs = std::filesystem;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

std::string Name(std::size_t length, char fill) {
  std::string name(length - 4, fill);
  name += ".txt";
  return name;
}

class NoLossCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = EnvNumber("MW_CRASH_SEED", std::random_device{}());
    rng_.seed(static_cast<std::mt19937::result_type>(seed_));
    fs::create_directories(project_);
    paths_ = {"a.txt", "b.txt", "sub/c.txt", "sub/deeper/d.txt", "swap", Name(245, 'p'), Name(248, 'q'),
              Name(252, 'r')};
  }

  std::string Trace() const { return "seed " + std::to_string(seed_) + " (MW_CRASH_SEED), step " + step_; }

  std::string Mw(const std::vector<std::string>& words) {
    MwRun run = world_.Run(port_, words);
    EXPECT_TRUE(run.finished) << Trace() << "\n" << words.front() << "\n" << run.err;
    // A failed answer is on standard error, with exit status 1.
    EXPECT_EQ(run.exitCode, testing_mw::StatusOfAnswer(run)) << run.err;
    return testing_mw::AnswerOf(run);
  }
  std::string Work(const std::string& rel) const { return project_ + "/" + rel; }
  std::string Content() { return "c" + std::to_string(++counter_) + "-" + std::to_string(rng_() % 100000) + "\n"; }
  std::size_t Pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  // The resident's pid: the mw process whose command line names this
  // test's data root (the clients have ended when this is asked).
  pid_t ResidentPid() const {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      const std::string cmdline = text.str();
      if (cmdline.find(MW_BINARY) == 0 && cmdline.find(world_.conf()) != std::string::npos &&
          cmdline.find(std::to_string(port_)) != std::string::npos) {
        return static_cast<pid_t>(std::stol(name));
      }
    }
    return -1;
  }

  void Kill() {
    const pid_t pid = ResidentPid();
    ASSERT_GT(pid, 0) << Trace();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    for (int i = 0; i < 500 && fs::exists("/proc/" + std::to_string(pid)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    up_ = false;
  }
  void Stop() {
    ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf())) << Trace();
    up_ = false;
  }

  // fsvctl:log's version lines of a path; empty when it names no file.
  std::vector<std::string> LogLines(const std::string& path) {
    const std::string out = Mw({"fsvctl:log <path>" + path + "</path>"});
    std::vector<std::string> lines;
    if (!HasPrefix(out, "LOG ")) return lines;
    for (const std::string& line : SplitLinesRaw(out)) {
      if (HasPrefix(line, "  v")) lines.push_back(line);
    }
    return lines;
  }

  // A path's log against what was seen before: old lines unchanged (with
  // `exact`, no new line either), new versions read and remembered, every
  // content written to the path reachable.
  void Check(const std::string& path, bool exact) {
    const std::vector<std::string> lines = LogLines(path);
    std::vector<std::string>& seen = logs_[path];
    ASSERT_GE(lines.size(), seen.size()) << Trace() << " " << path << ": versions vanished";
    for (std::size_t i = 0; i < seen.size(); ++i) {
      ASSERT_EQ(lines[i], seen[i]) << Trace() << " " << path << ": a version changed";
    }
    if (exact) {
      EXPECT_EQ(lines.size(), seen.size()) << Trace() << " " << path << ": a restart made a version";
    }
    std::map<std::string, std::string>& bytes = contents_[path];
    if (exact) {
      // Bytes of versions seen before read back the same after a restart.
      for (const auto& [number, content] : bytes) {
        EXPECT_EQ(Mw({"fsvctl:open <path>" + path + "</path><version>" + number + "</version>"}), content)
            << Trace() << " " << path << " v" << number;
      }
    }
    for (std::size_t i = seen.size(); i < lines.size(); ++i) {
      const std::string number = lines[i].substr(3, lines[i].find(' ', 3) - 3);
      bytes[number] = Mw({"fsvctl:open <path>" + path + "</path><version>" + number + "</version>"});
    }
    seen = lines;
    for (const std::string& content : written_[path]) {
      bool found = false;
      for (const auto& entry : bytes) found = found || entry.second == content;
      EXPECT_TRUE(found) << Trace() << " " << path << ": lost " << content;
    }
  }

  // Waits until the current content of the path is the given bytes (the
  // watcher took an outside write in) or, for "", until it is deleted.
  void AwaitWatcher(const std::string& path, const std::string& content) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const std::string out = Mw({"fs:cat " + path});
      const bool done = content.empty() ? HasPrefix(out, "ERROR: file tombstoned") : out == content;
      if (done) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << Trace() << " " << path << " never became " << content
                                                            << " (last: " << out << ")";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  bool IsFile(const std::string& path) const { return fs::is_regular_file(fs::symlink_status(Work(path))); }
  // Whether some folder on the path's way is a file now (a swap made it one).
  bool Blocked(const std::string& path) const {
    for (fs::path up = fs::path(path).parent_path(); !up.empty(); up = up.parent_path()) {
      if (fs::exists(fs::symlink_status(Work(up.string()))) && !fs::is_directory(Work(up.string()))) return true;
    }
    return false;
  }

  // One random step; `touched` gets the paths whose logs may have changed.
  void Step(std::set<std::string>& touched) {
    const std::string path = paths_[Pick(paths_.size())];
    if (Blocked(path)) return;
    const bool file = IsFile(path);
    const bool known = logs_.count(path) != 0 && !logs_[path].empty();
    const std::size_t kind = Pick(100);
    touched.insert(path);
    if (!up_) {
      // The resident is down: the working tree changes under nobody's eyes.
      if (kind < 45) {
        if (fs::is_directory(Work(path))) return;
        const std::string content = Content();
        step_ += " down-write " + path;
        WriteFile(Work(path), content);
        pendingDown_[path] = content;  // a later write while down replaces it unseen
      } else if (kind < 70 && file) {
        step_ += " down-delete " + path;
        fs::remove(Work(path));
        pendingDown_.erase(path);
      } else if (kind < 85 && file && path == "swap") {
        step_ += " file-to-folder " + path;
        fs::remove(Work(path));
        pendingDown_.erase(path);
        const std::string content = Content();
        WriteFile(Work("swap/inner.txt"), content);
        pendingDown_["swap/inner.txt"] = content;
        touched.insert("swap/inner.txt");
        if (std::find(paths_.begin(), paths_.end(), "swap/inner.txt") == paths_.end()) paths_.push_back("swap/inner.txt");
      } else if (kind < 100 && fs::is_directory(Work("swap"))) {
        step_ += " folder-to-file swap";
        fs::remove_all(Work("swap"));
        pendingDown_.erase("swap/inner.txt");
        const std::string content = Content();
        WriteFile(Work("swap"), content);
        pendingDown_["swap"] = content;
        touched.insert("swap");
        touched.insert("swap/inner.txt");
      }
      return;
    }
    if (kind < 30) {
      if (fs::is_directory(Work(path))) return;
      const std::string content = Content();
      step_ += " checkin " + path;
      const std::string verb = known && file ? "fsvctl:checkin" : "fsmk:file";
      const std::string out = Mw({verb + " <path>" + path + "</path><content><![CDATA[" + content + "]]></content>"});
      ASSERT_TRUE(HasPrefix(out, "OK:")) << Trace() << "\n" << out;
      written_[path].insert(content);
    } else if (kind < 50) {
      if (fs::is_directory(Work(path))) return;
      const std::string content = Content();
      step_ += " outside-write " + path;
      WriteFile(Work(path), content);
      if (Pick(4) == 0) {
        step_ += " then-kill";
        // Killed before the watcher may have seen the write: like a write
        // made while down, the bytes count once the next start finds them,
        // and a write while down may replace them unseen.
        pendingDown_[path] = content;
        Kill();
        return;
      }
      written_[path].insert(content);
      AwaitWatcher(path, content);
    } else if (kind < 60 && file && known) {
      step_ += " rm " + path;
      ASSERT_TRUE(HasPrefix(Mw({"fs:rm " + path}), "OK: tombstoned")) << Trace();
    } else if (kind < 68 && file && Pick(2) == 0) {
      step_ += " outside-delete " + path;
      fs::remove(Work(path));
      AwaitWatcher(path, "");
    } else if (kind < 76 && known && !file && !fs::exists(Work(path))) {
      step_ += " restore " + path;
      ASSERT_TRUE(HasPrefix(Mw({"fs:restore " + path}), "OK: restored")) << Trace();
    } else if (kind < 82 && file && known && path.size() < 200) {
      const std::string destination = "moved/m" + std::to_string(++counter_) + ".txt";
      step_ += " move " + path + " " + destination;
      const std::string out = Mw({"fs:move " + path + " " + destination});
      ASSERT_TRUE(HasPrefix(out, "OK: moved")) << Trace() << "\n" << out;
      paths_.push_back(destination);
      touched.insert(destination);
    } else if (kind < 90) {
      step_ += " stop";
      Stop();
    } else {
      step_ += " kill";
      Kill();
    }
  }

  std::uint64_t seed_ = 0;
  std::mt19937 rng_;
  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
  std::string project_ = world_.work() + "/project";
  std::vector<std::string> paths_;
  std::map<std::string, std::vector<std::string>> logs_;                     // version lines seen, per path
  std::map<std::string, std::map<std::string, std::string>> contents_;       // path -> number -> bytes
  std::map<std::string, std::set<std::string>> written_;                     // contents that must stay reachable
  std::map<std::string, std::string> pendingDown_;  // written while the resident is down, seen at its start
  std::string step_;
  int counter_ = 0;
  bool up_ = false;
};

TEST_F(NoLossCrash, RandomStepsNeverLoseAVersion) {
  while (port_ == 9999) port_ = testing_server::FreePort();
  std::cout << "[ seed     ] " << seed_ << "\n";
  const std::string enrolled = Mw({"enroll", project_, "watch=on"});
  if (enrolled.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
  ASSERT_TRUE(HasPrefix(enrolled, "OK: enrolled ")) << enrolled;
  up_ = true;
  const auto budget = std::chrono::seconds(EnvNumber("MW_CRASH_SECONDS", 40));
  const auto start = std::chrono::steady_clock::now();
  int steps = 0;
  const bool verbose = EnvNumber("MW_CRASH_VERBOSE", 0) != 0;
  while (std::chrono::steady_clock::now() - start < budget) {
    step_ = std::to_string(++steps) + ":";
    std::set<std::string> touched;
    if (!up_ && Pick(3) != 0) {
      // The next line starts the resident; it waits for the re-enrolment,
      // and every path is checked against what was seen before.
      up_ = true;
      step_ += " start";
      touched.insert(paths_.begin(), paths_.end());
      // What stands on disk at the start is observed by the load.
      for (const auto& [path, content] : pendingDown_) written_[path].insert(content);
      pendingDown_.clear();
    } else {
      Step(touched);
      if (HasFatalFailure()) return;
      if (!up_) {
        if (verbose) std::cout << step_ << "\n";
        continue;  // checked at the next start, with everything done while down
      }
    }
    if (verbose) std::cout << step_ << "\n";
    for (const std::string& path : touched) {
      Check(path, false);
      if (HasFatalFailure()) return;
    }
  }
  // A last restart with nothing changed meanwhile: every log reads the same,
  // line for line and byte for byte.
  step_ = std::to_string(++steps) + ": final";
  if (!up_) {
    up_ = true;
    for (const auto& [path, content] : pendingDown_) written_[path].insert(content);
    pendingDown_.clear();
    for (const std::string& path : paths_) Check(path, false);
  }
  Stop();
  up_ = true;
  for (const std::string& path : paths_) Check(path, true);
  std::cout << "[ steps    ] " << steps << "\n";
}

}  // namespace
