// The front door proves its resident by the resident's sockets, so the
// proof holds across namespaces of this account that share the network:
// the real mw in a user namespace of its own (unshare -r) reaches and stops
// a resident started on the host, and mw on the host reaches and stops a
// resident that runs in a pid namespace of its own (its record names the
// namespace's pid), the stop waiting until that resident is gone. A
// program of this account on the port is still refused from there, with a
// record left by the resident that is gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../platform/cgroup_fixture.h"
#include "../platform/process_scan.h"
#include "../server/test_server.h"
#include "mw_process.h"
#include "port_impostor.h"
#include "resident_pid.h"

namespace {

using testing_mw::Impostor;
using testing_mw::MwRun;
using testing_mw::MwWorld;

constexpr char kUnshare[] = "/usr/bin/unshare";

// Whether unshare can make these namespaces here.
bool CanUnshare(const std::vector<std::string>& options) {
  if (::access(kUnshare, X_OK) != 0) return false;
  std::string command = kUnshare;
  for (const std::string& option : options) command += " " + option;
  return std::system((command + " /bin/true >/dev/null 2>&1").c_str()) == 0;
}

std::string RecordText(const MwWorld& world, std::uint16_t port) {
  std::ifstream in(world.conf() + "/.residents/" + std::to_string(port), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Puts a record back that a resident left: one that is gone now.
void LeaveRecord(const MwWorld& world, std::uint16_t port, const std::string& text) {
  std::ofstream(world.conf() + "/.residents/" + std::to_string(port), std::ios::binary) << text;
}

// The refusal of a program of this account on the port, whatever name the
// client can give it.
void ExpectRefusedHolder(const MwRun& run, std::uint16_t port, const MwWorld& world) {
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("ERROR: port " + std::to_string(port) + " is held by ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("of this account"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("(not the resident of " + world.conf() + "); nothing was sent\n"), std::string::npos)
      << run.err;
}

// A line, and the stop, from a user namespace of its own reach the
// resident started on the host.
TEST(ResidentNamespaces, AClientInAUserNamespaceProvesItsResident) {
  if (!CanUnshare({"-r"})) GTEST_SKIP() << "no user namespace here (unshare -r)";
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  testing_mw::ResidentGuard stop(port, world.conf());
  ASSERT_EQ(world.Run(port, {"fsstat:stores"}).exitCode, 0);
  const std::string record = RecordText(world, port);

  const auto inside = [&](const std::vector<std::string>& words) {
    std::vector<std::string> args = {kUnshare, "-r"};
    const std::vector<std::string> mw = world.Args(port, words);
    args.insert(args.end(), mw.begin(), mw.end());
    return world.RunArgs(args);
  };
  const MwRun written = inside({"write notes/x.md content: from a namespace"});
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_EQ(written.err, "");
  const MwRun read = inside({"read notes/x.md"});
  EXPECT_EQ(read.out, "from a namespace") << read.err;
  const MwRun stopped = inside({"shutdown"});
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "OK: stopped the resident on port " + std::to_string(port) + "\n");
  EXPECT_EQ(ProbeResident(port), kProbeNothing);

  // A program of this account on the port, the gone resident's record in
  // place: refused from the namespace, and sent nothing but probes.
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 not installed";
  Impostor impostor(port, false);
  ASSERT_TRUE(impostor.Ready());
  LeaveRecord(world, port, record);
  ExpectRefusedHolder(inside({"write notes/x.md content: confidential"}), port, world);
  testing_mw::ExpectOnlyProbes(impostor.Received(), "user namespace");
}

// A resident in a pid namespace of its own, its standard error in a file:
// the namespace's process ends however the test ends.
class PidNamespaceResident {
 public:
  PidNamespaceResident(const MwWorld& world, std::uint16_t port) : log_(world.work() + "/boot.err") {
    std::vector<std::string> args = {kUnshare, "-pf", "--mount-proc", "--kill-child"};
    const std::vector<std::string> mw = world.Args(port, {"boot"});
    args.insert(args.end(), mw.begin(), mw.end());
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = world.Start(args, ::dup(devNull), err, devNull);
    ::close(devNull);
  }

  // What it said on standard error.
  std::string Said() const { return testing_proc::ReadAll(log_); }

  // The resident as this process's /proc names it: unshare's child, the
  // first process of the namespace; -1 when there is none.
  pid_t Resident() const {
    for (const testing_proc::ProcInfo& info : testing_proc::AllProcesses())
      if (info.ppid == pid_ && info.state != 'Z') return info.pid;
    return -1;
  }
  // Notes the cgroup folders the running resident made for itself. Its
  // guard ends with the namespace, so such a folder outlives it, empty,
  // until the next start of a resident sweeps it: the test removes what
  // its resident left.
  void NoteCgroups() {
    const pid_t resident = Resident();
    if (resident <= 0) return;
    for (const platform::CgroupPlace& place : testing_cgroup::PlacesOf(resident))
      if (std::filesystem::path(place.folder).filename().string().rfind("Marrowin-", 0) == 0)
        cgroups_.push_back(place.folder);
  }

  ~PidNamespaceResident() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (const std::string& folder : cgroups_) {
      // Emptied as the namespace ends: its folders go once their last
      // process is gone (the deepest first).
      testing_proc::Eventually(
          [&] {
            std::error_code error;
            std::vector<std::string> folders;
            for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
              if (it->is_directory(error)) folders.push_back(it->path());
            for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
            ::rmdir(folder.c_str());
            return !std::filesystem::exists(folder);
          },
          std::chrono::seconds(10));
    }
  }
  PidNamespaceResident(const PidNamespaceResident&) = delete;
  PidNamespaceResident& operator=(const PidNamespaceResident&) = delete;

  // Whether unshare (and so the namespace) ended within the wait.
  bool Ended(std::chrono::seconds wait) {
    const bool ended = testing_proc::Eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, wait);
    if (ended) pid_ = -1;
    return ended;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  std::vector<std::string> cgroups_;
};

TEST(ResidentNamespaces, AResidentInAPidNamespaceIsReachedAndStoppedFromTheHost) {
  if (!CanUnshare({"-pf", "--mount-proc", "--kill-child"})) GTEST_SKIP() << "no pid namespace here";
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  testing_mw::ResidentGuard stop(port, world.conf());
  PidNamespaceResident resident(world, port);
  ASSERT_TRUE(testing_proc::Eventually([&] { return ProbeResident(port) == kProbeSameVersion; },
                                       std::chrono::seconds(60)))
      << resident.Said();
  resident.NoteCgroups();
  // Its record names it as its namespace sees it: the first process there.
  const std::string record = RecordText(world, port);
  EXPECT_EQ(record.rfind("1 ", 0), 0u) << record;

  const MwRun written = world.Run(port, {"write notes/x.md content: into the namespace"});
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_EQ(world.Run(port, {"read notes/x.md"}).out, "into the namespace");
  const MwRun stopped = world.Run(port, {"shutdown"});
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "OK: stopped the resident on port " + std::to_string(port) + "\n");
  // Gone when the stop said so: its namespace ends with it.
  EXPECT_TRUE(resident.Ended(std::chrono::seconds(10)));

  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 not installed";
  Impostor impostor(port, false);
  ASSERT_TRUE(impostor.Ready());
  LeaveRecord(world, port, record);
  const MwRun refused = world.Run(port, {"shutdown"});
  ExpectRefusedHolder(refused, port, world);
  EXPECT_NE(refused.err.find("process " + std::to_string(impostor.pid()) + " (python3) of this account"),
            std::string::npos)
      << refused.err;
  testing_mw::ExpectOnlyProbes(impostor.Received(), "pid namespace");
}

// Every start of a resident ends the cgroups of residents that are gone
// beside its own: one whose guard is not there that moment (killed here, so
// that the moment comes) is judged by its resident, which a pid namespace
// of its own names with another pid than this process's /proc does. It is
// left running. (Any resident that starts on this machine meanwhile sweeps
// too: one of a build without this rule, run beside this test, ends it.)
TEST(ResidentNamespaces, AResidentInAPidNamespaceOutlivesTheStartsOfOthers) {
  if (!CanUnshare({"-pf", "--mount-proc", "--kill-child"})) GTEST_SKIP() << "no pid namespace here";
  MwWorld world, other;
  const std::uint16_t port = testing_server::FreePort(), otherPort = testing_server::FreePort();
  testing_mw::ResidentGuard stop(port, world.conf()), stopOther(otherPort, other.conf());
  PidNamespaceResident resident(world, port);
  ASSERT_TRUE(testing_proc::Eventually([&] { return ProbeResident(port) == kProbeSameVersion; },
                                       std::chrono::seconds(60)))
      << resident.Said();
  const pid_t first = resident.Resident();
  ASSERT_GT(first, 0);
  resident.NoteCgroups();
  for (int round = 0; round < 2; ++round) {
    for (const int guard : testing_mw::GuardsOf(first)) ::kill(guard, SIGKILL);
    ASSERT_EQ(other.Run(otherPort, {"fsstat:stores"}).exitCode, 0);
    ASSERT_TRUE(testing_mw::StopResident(otherPort, other.conf()));
    EXPECT_EQ(::kill(first, 0), 0) << "round " << round << ": " << resident.Said();
  }
  EXPECT_EQ(world.Run(port, {"fsstat:stores"}).exitCode, 0);
  EXPECT_EQ(world.Run(port, {"shutdown"}).exitCode, 0);
  EXPECT_TRUE(resident.Ended(std::chrono::seconds(10)));
}

}  // namespace
