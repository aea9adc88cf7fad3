// A pseudo file system mounted at a file or a folder inside a project is
// the machine's live state, not the project's: a file bound from
// /proc/<pid>/environ of a child that holds a marker in its environment,
// and folders bound from /proc/<pid> and /sys. Through the real mw, every
// door that walks, watches or serves the project skips them: the
// enrolment (which says what it skipped), the watcher's passes (an edit, a
// folder that appears holding such a file, a rescan), a command that looks
// a path up, a file mounted over after it was versioned (its history kept,
// no version taken from the mount), a restart's load, `mw watch`, an MCP
// bridge started in the project, grep over a folder no store holds, and a
// signature scan of the project. After each, the data root holds no byte
// of the marker. The mounts are made in the test's own mount namespace
// (the resident must see them) and each is undone at the end, however the
// test ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../agentproto/mcp_session.h"
#include "../agentproto/rpc_texts.h"
#include "../server/test_server.h"
#include "mw_process.h"

namespace live_mounts_test {

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A child that only sleeps, with the marker as its whole environment:
// its /proc/<pid>/environ holds the marker. Killed at the end.
class MarkedChild {
 public:
  explicit MarkedChild(const std::string& marker) : entry_("MW_LIVE_MARKER=" + marker) {
    pid_ = fork();
    if (pid_ == 0) {
      char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
      char* envp[] = {const_cast<char*>(entry_.c_str()), nullptr};
      execve(argv[0], argv, envp);
      _exit(127);
    }
  }
  ~MarkedChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  MarkedChild(const MarkedChild&) = delete;
  MarkedChild& operator=(const MarkedChild&) = delete;

  std::string proc() const { return "/proc/" + std::to_string(pid_); }

 private:
  std::string entry_;
  pid_t pid_ = -1;
};

// Bind mounts made by the test, undone (detached) when it ends, however it
// ends.
class BindMounts {
 public:
  BindMounts() = default;
  ~BindMounts() {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  }
  BindMounts(const BindMounts&) = delete;
  BindMounts& operator=(const BindMounts&) = delete;

  // "" when `from` is bound at `at`, else why not.
  std::string Bind(const std::string& from, const std::string& at) {
    if (mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::strerror(errno);
    points_.push_back(at);
    return std::string();
  }
  // Undoes the mount at `at` now.
  bool Unbind(const std::string& at) {
    std::erase(points_, at);
    return umount2(at.c_str(), MNT_DETACH) == 0;
  }
  // The folder `from`, holding mount points, was renamed to `to`: its mounts
  // went with it.
  void Moved(const std::string& from, const std::string& to) {
    for (std::string& point : points_) {
      if (point.rfind(from + "/", 0) == 0) point = to + point.substr(from.size());
    }
  }

 private:
  std::vector<std::string> points_;
};

// The data root's files (mirror copies, archives, history lines, records)
// that hold the bytes.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& bytes) {
  std::vector<std::string> holding;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->is_regular_file() && !it->is_symlink() && Has(Bytes(it->path()), bytes)) holding.push_back(it->path());
  }
  return holding;
}

std::string Sha256Of(const std::string& path) {
  std::string out;
  if (std::FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out.substr(0, 64);
}

class LiveMounts : public ::testing::Test {
 protected:
  LiveMounts() {
    for (const std::string& folder : {project_ + "/proc-of-child", project_ + "/sys", staging_ + "/fresh", outside_}) {
      std::filesystem::create_directories(folder);
    }
    std::ofstream(project_ + "/a.txt") << "alpha\n";
    for (const std::string& file : {project_ + "/env.txt", staging_ + "/fresh/env.txt", outside_ + "/env.txt"}) {
      std::ofstream(file) << "";
    }
    std::ofstream(outside_ + "/plain.txt") << "plain\n";
    std::ofstream(staging_ + "/fresh/real.txt") << "fresh real\n";
  }

  MwRun Mw(const std::vector<std::string>& words) {
    MwRun run = world_.Run(port_, words);
    EXPECT_TRUE(run.finished) << words.front() << "\n" << run.err;
    return run;
  }
  std::string Answer(const std::vector<std::string>& words) { return testing_mw::AnswerOf(Mw(words)); }

  // The data root's files that hold the marker's bytes.
  std::vector<std::string> MarkerKeepers() { return FilesHolding(world_.conf(), marker_); }

  // late.txt and later/kept.txt were versioned before a mount covered the
  // file and the folder: the store keeps their one version, takes none from
  // the mounts, and never takes them for deleted.
  void ExpectLateKept(const std::string& door) {
    for (const auto& [path, bytes] : {std::pair<std::string, std::string>{"late.txt", "late real\n"},
                                      std::pair<std::string, std::string>{"later/kept.txt", "kept real\n"}}) {
      EXPECT_EQ(Answer({"fs:cat", path}), bytes) << door;
      const std::string log = Answer({"fsvctl:log", "<path>" + path + "</path>"});
      EXPECT_EQ(log.rfind("LOG " + path + "  (1 version", 0), 0u) << door << "\n" << log;
    }
  }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
  const std::string project_ = world_.work() + "/project";
  const std::string staging_ = world_.work() + "/staging";
  const std::string outside_ = world_.work() + "/outside";
  const std::string marker_ = "mw-live-marker-" + std::to_string(getpid()) + "-" + std::to_string(port_);
  MarkedChild child_{marker_};
  BindMounts mounts_;  // undone before the folders and the resident go
};

TEST_F(LiveMounts, EveryDoorSkipsWhatAPseudoFileSystemIsMountedOn) {
  const std::string environ = child_.proc() + "/environ";
  ASSERT_TRUE(testing_proc::Eventually([&] { return Has(Bytes(environ), marker_); }, std::chrono::seconds(10)));
  const std::string refused = mounts_.Bind(environ, project_ + "/env.txt");
  if (!refused.empty()) GTEST_SKIP() << "mount --bind cannot be done here (not root, or no CAP_SYS_ADMIN): " << refused;
  ASSERT_EQ(mounts_.Bind(child_.proc(), project_ + "/proc-of-child"), "");
  ASSERT_EQ(mounts_.Bind("/sys", project_ + "/sys"), "");
  ASSERT_EQ(mounts_.Bind(environ, staging_ + "/fresh/env.txt"), "");
  ASSERT_EQ(mounts_.Bind(environ, outside_ + "/env.txt"), "");
  ASSERT_EQ(Bytes(project_ + "/env.txt"), Bytes(environ));
  // A signature that the environment's bytes would match: a scan that hashed
  // the file would report it.
  std::filesystem::create_directories(world_.conf() + "/.Marrowin/sigs");
  std::ofstream(world_.conf() + "/.Marrowin/sigs/malware_sha256.txt") << Sha256Of(environ) << "\n";

  const std::string late = project_ + "/late.txt";
  struct Door {
    std::string name;
    std::function<void()> run;
  };
  const std::vector<Door> doors = {
      {"enrolment",
       [&] {
         const std::string answer = Answer({"enroll", project_});
         EXPECT_EQ(answer.rfind("OK: enrolled " + project_ + " \xe2\x80\x94 1 file(s) ingested", 0), 0u) << answer;
         for (const char* line : {"\n  skipped env.txt: a pseudo file system (proc) is mounted there",
                                  "\n  skipped proc-of-child: a pseudo file system (proc) is mounted there",
                                  "\n  skipped sys: a pseudo file system (sysfs) is mounted there"}) {
           EXPECT_TRUE(Has(answer, line)) << line << "\n" << answer;
         }
         EXPECT_EQ(Answer({"fs:cat", "env.txt"}), "ERROR: no such file: env.txt\n");
       }},
      {"an edit while watching, and a folder that appears holding a mounted file",
       [&] {
         std::ofstream(project_ + "/a.txt") << "alpha edited\n";
         // The folder is moved in whole: its mount comes with it, and the
         // pass that takes its real file in meets the mounted one.
         std::filesystem::rename(staging_ + "/fresh", project_ + "/fresh");
         mounts_.Moved(staging_ + "/fresh", project_ + "/fresh");
         for (const char* edit : {"alpha edited", "fresh real"}) {
           ASSERT_TRUE(testing_proc::Eventually([&] { return !FilesHolding(world_.conf(), edit).empty(); },
                                                std::chrono::seconds(30)))
               << edit;
         }
         EXPECT_EQ(Answer({"fs:cat", "fresh/env.txt"}), "ERROR: no such file: fresh/env.txt\n");
       }},
      {"a file and a folder that appeared, then were mounted over",
       [&] {
         std::filesystem::create_directories(project_ + "/later");
         std::ofstream(project_ + "/later/kept.txt") << "kept real\n";
         std::ofstream(late) << "late real\n";
         for (const char* versioned : {"late real", "kept real"}) {
           ASSERT_TRUE(testing_proc::Eventually([&] { return !FilesHolding(world_.conf(), versioned).empty(); },
                                                std::chrono::seconds(30)))
               << versioned;
         }
         ASSERT_EQ(mounts_.Bind(environ, late), "");
         ASSERT_EQ(mounts_.Bind(child_.proc(), project_ + "/later"), "");
         ExpectLateKept("a command that looks the path up");
         // A rescan of the whole tree (a re-enrolment with flags walks it).
         const std::string again = Answer({"enroll", project_, "watch=on"});
         EXPECT_EQ(again.rfind("OK: " + project_ + " re-enrolled", 0), 0u) << again;
         ExpectLateKept("a rescan");
       }},
      {"a restart's load",
       [&] {
         ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf()));
         const std::string stores = Answer({"fsstat:stores"});  // starts a resident; waits for its stores
         EXPECT_TRUE(Has(stores, "  * " + project_ + "\t")) << stores;
         EXPECT_EQ(Answer({"fs:cat", "env.txt"}), "ERROR: no such file: env.txt\n");
         EXPECT_EQ(Answer({"fs:cat", "a.txt"}), "alpha edited\n");
         ExpectLateKept("a restart");
       }},
      {"mw watch",
       [&] {
         const MwRun run = Mw({"watch", project_ + "/env.txt"});
         EXPECT_EQ(run.exitCode, 1);
         EXPECT_EQ(testing_mw::WithoutNotices(run.err),
                   "ERROR: " + project_ + "/env.txt is on a pseudo file system (proc): it holds the machine's live "
                   "state, not files to version; nothing watched\n");
       }},
      {"a watched file mounted over",
       [&] {
         const std::string watched = outside_ + "/watched.txt";
         std::ofstream(watched) << "watched real\n";
         ASSERT_EQ(Answer({"watch", watched}).rfind("OK: watching " + watched, 0), 0u);
         ASSERT_EQ(mounts_.Bind(environ, watched), "");
         // The watch compares the file about once a second: for three
         // seconds, a few of its comparisons, nothing is taken from the
         // mount. This wait is the behaviour under test.
         const std::vector<std::string> before = MarkerKeepers();
         const auto quietUntil = std::chrono::steady_clock::now() + std::chrono::seconds(3);
         while (std::chrono::steady_clock::now() < quietUntil && MarkerKeepers() == before) {
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }
         EXPECT_EQ(MarkerKeepers(), before) << "while the mount stands";
         ASSERT_TRUE(mounts_.Unbind(watched));
         std::ofstream(watched) << "watched edited\n";
         ASSERT_TRUE(testing_proc::Eventually([&] { return !FilesHolding(world_.conf(), "watched edited").empty(); },
                                              std::chrono::seconds(30)));
         EXPECT_EQ(FilesHolding(world_.conf(), "watched real\n").size(), 1u);  // the archived first version
       }},
      {"an MCP bridge started in the project",
       [&] {
         world_.SetStartFolder(project_);
         testing_mcp::McpSession session(world_, port_);
         auto ask = [&session](const std::string& line) {
           session.Send(line + "\n");
           return session.ReadLine();
         };
         const std::string listed = ask(R"({"jsonrpc":"2.0","id":1,"method":"resources/list","params":{}})");
         EXPECT_TRUE(Has(listed, "/a.txt\"")) << listed;
         EXPECT_FALSE(Has(listed, "env.txt")) << listed;
         const std::string uri = "mrw:///file/" + project_ + "/env.txt";
         const std::string read =
             ask(R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":")" + uri + "\"}}");
         EXPECT_FALSE(Has(read, marker_)) << read;
         const std::string kept = ask(testing_rpc::Call("3", "fs.read", R"({"path":"late.txt"})"));
         EXPECT_TRUE(Has(kept, "late real")) << kept;
         EXPECT_FALSE(Has(kept, marker_)) << kept;
         EXPECT_EQ(session.CloseAndWait(), 0);
         world_.SetStartFolder(world_.work());
       }},
      {"grep over a folder no store holds",
       [&] {
         // The variable's name, not the marker: the command line is kept in
         // the data root's turn log.
         const MwRun run = Mw({"grep", "MW_LIVE_MARKER", outside_});
         EXPECT_FALSE(Has(run.out, marker_)) << run.out;
         EXPECT_FALSE(Has(run.out, "env.txt")) << run.out;
         EXPECT_TRUE(Has(run.err, "grep: " + outside_ + "/env.txt: a pseudo file system (proc) is mounted there, "
                                   "skipped\n"))
             << run.err;
         EXPECT_EQ(Answer({"grep", "-l", "plain", outside_}).rfind(outside_ + "/plain.txt\n", 0), 0u);
       }},
      {"a signature scan of the project",
       [&] {
         const std::string reportPath = world_.conf() + "/.Marrowin/security/lastreport.txt";
         ASSERT_EQ(testing_server::Request(port_, "POST", "/scan/sig?path=" + project_).status, "200 OK");
         ASSERT_TRUE(testing_proc::Eventually([&] { return Has(Bytes(reportPath), "[sigscan] complete"); },
                                              std::chrono::seconds(60)))
             << Bytes(reportPath);
         const std::string report = Bytes(reportPath);
         EXPECT_TRUE(Has(report, " 0 match(es)")) << report;
         EXPECT_FALSE(Has(report, "MALWARE MATCH")) << report;
         for (const char* skipped : {"env.txt", "late.txt", "fresh/env.txt", "later", "proc-of-child"}) {
           EXPECT_TRUE(Has(report, "\nskipped " + project_ + "/" + skipped +
                                       ": a pseudo file system (proc) is mounted there"))
               << skipped << "\n" << report;
         }
         EXPECT_TRUE(Has(report, "\nskipped " + project_ + "/sys: a pseudo file system (sysfs) is mounted there"))
             << report;
       }},
  };
  // Each door is judged by the files it added that hold the marker.
  for (const Door& door : doors) {
    SCOPED_TRACE(door.name);
    const std::vector<std::string> before = MarkerKeepers();
    door.run();
    EXPECT_EQ(MarkerKeepers(), before);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(MarkerKeepers(), std::vector<std::string>());
}

}  // namespace live_mounts_test
