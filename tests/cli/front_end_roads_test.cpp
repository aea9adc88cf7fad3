// The roads of the real mw binary against real residents on free loopback
// ports: a command line starts the resident it needs and is forwarded to
// it; one resident per port; an older resident is replaced; a port held by
// another program keeps the line in this process; the token stops a
// resident. Every resident started here is stopped again, also when a test
// fails (ResidentGuard).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "../server/test_server.h"
#include "mw_process.h"
#include "stand_in.h"

using testing_client::HttpAnswerText;
using testing_client::StandIn;
using testing_mw::Input;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

const char kUnknownFsmk[] = "ERROR: unknown fsmk op 'nosuch' (file|dir)\n";

std::string Port(std::uint16_t port) { return std::to_string(port); }

// The notice of a line kept in this process because the port is taken.
std::string HeldNotice(std::uint16_t port) {
  return "Marrowin: port " + Port(port) + " is held by a non-Marrowin process \xe2\x80\x94 running this command locally\n";
}

// A resident started as a child of the test ("mw boot"), so that its exit
// code can be read; its output goes to /dev/null like a client's resident.
class BootedResident {
 public:
  // Waits until the resident answers, or with waitForHealth false until it
  // has claimed the port (its signal handlers are in place by then).
  BootedResident(const MwWorld& world, std::uint16_t port, bool waitForHealth = true) {
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = world.Start(world.Args(port, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    const std::string claim = world.run() + "/Marrowin/Marrowin_resident_daemon_" + Port(port) + ".lock";
    for (int i = 0; i < 1200; ++i) {
      if (waitForHealth ? ProbeResident(port) == kProbeSameVersion : access(claim.c_str(), F_OK) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void Signal(int signalNumber) { kill(pid_, signalNumber); }
  ~BootedResident() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code once it ended within the time; -1 otherwise.
  int WaitForExit(int timeoutMs) {
    int status = 0;
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace

TEST(FrontEndRoads, ALineWithoutResidentStartsOneAndIsForwarded) {
  MwWorld world;
  std::uint16_t port = testing_client::FreePort();
  ResidentGuard guard(port, world.conf());

  // Returns although it started a resident: the resident holds none of
  // the client's pipes, so `$(mw ...)` ends.
  // It says once that it started one, and how to stop it; the answer is an
  // error: on standard error, exit status 1.
  MwRun run = world.Run(port, {"fsmk:nosuch"});
  ASSERT_TRUE(run.finished) << run.err;
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Marrowin: started a resident on port " + Port(port) + " (data root " + world.conf() +
                         "); stop it with: mw --port " + Port(port) + " --conf " + world.conf() + " shutdown\n" +
                         kUnknownFsmk);
  ASSERT_EQ(ProbeResident(port), kProbeSameVersion);

  // A loopback client's shell line runs on the resident.
  run = world.Run(port, {"!echo hi"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.out, "OK: shell output:\nhi\n");

  // Piped lines go one by one to the same resident; blank ones are skipped.
  run = world.Run(port, {}, Input::kText, "fsmk:nosuch\n\n\r\nfsraw:nosuch\r\n!echo hi\n");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "OK: shell output:\nhi\n");
  EXPECT_EQ(run.err, std::string(kUnknownFsmk) + "ERROR: unknown fsraw op 'nosuch' (copy|move|remove)\n");
}

TEST(FrontEndRoads, OneResidentPerPortAndOnlyTheTokenStopsIt) {
  MwWorld world;
  std::uint16_t port = testing_client::FreePort();
  ResidentGuard guard(port, world.conf());
  BootedResident resident(world, port);
  ASSERT_EQ(ProbeResident(port), kProbeSameVersion);

  // A second boot ends at once, silently; the server words say where the
  // running resident is (no graphical session: no browser).
  MwRun second = world.Run(port, {"boot"}, Input::kNull, "", 20000);
  EXPECT_TRUE(second.finished);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out + second.err, "");
  const std::string running = "Marrowin resident already running \xe2\x80\x94 http://127.0.0.1:" + Port(port) + "/\n";
  for (const char* word : {"gui", "serve", "orchestration:start"}) {
    MwRun other = world.Run(port, {word}, Input::kNull, "", 20000);
    EXPECT_TRUE(other.finished) << word;
    EXPECT_EQ(other.exitCode, 0) << word;
    EXPECT_EQ(other.out, running) << word;
  }

  using testing_server::Request;
  EXPECT_EQ(Request(port, "POST", "/shutdown").status, "403 Forbidden");
  EXPECT_EQ(Request(port, "POST", "/shutdown", "X-Mrw-Control: guess\r\n").status, "403 Forbidden");
  EXPECT_EQ(ProbeResident(port), kProbeSameVersion);

  std::string token;
  std::ifstream(world.conf() + "/config/shutdown.token") >> token;
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(Request(port, "POST", "/shutdown", "X-Mrw-Control: " + token + "\r\n").status, "200 OK");
  EXPECT_EQ(resident.WaitForExit(20000), 0);
  EXPECT_EQ(ProbeResident(port), kProbeNothing);
}

TEST(FrontEndRoads, AnOlderResidentIsReplaced) {
  MwWorld world;
  std::atomic<bool> askedToStop{false};
  StandIn older([&](const std::string& request, bool& stop) {
    if (request.rfind("POST /shutdown", 0) == 0 && request.find("X-Mrw-Control: ") != std::string::npos) {
      askedToStop = true;
      stop = true;
      return HttpAnswerText("200 OK", "{\"ok\":true,\"shutting_down\":true}");
    }
    return HttpAnswerText("200 OK", "{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"1.0.9\"}");
  });
  std::uint16_t port = older.port();
  testing_client::NameAsResident(world.conf(), port);  // the data root's older resident
  ResidentGuard guard(port, world.conf());

  MwRun run = world.Run(port, {"fsmk:nosuch"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(askedToStop);
  EXPECT_EQ(run.err.rfind("Marrowin: evicting stale resident 1.0.9 on port " + Port(port) + ", starting 1.0.11\n", 0),
            0u)
      << run.err;
  EXPECT_EQ(testing_mw::WithoutNotices(run.err), kUnknownFsmk);
  EXPECT_EQ(ProbeResident(port), kProbeSameVersion);  // ours now
}

TEST(FrontEndRoads, APortHeldByAnotherProgramKeepsTheLineHere) {
  MwWorld world;
  StandIn other(StandIn::Mode::kAnswer, HttpAnswerText("200 OK", "<html>not a resident</html>"));
  std::uint16_t port = other.port();

  MwRun run = world.Run(port, {"fsmk:nosuch"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, HeldNotice(port) + kUnknownFsmk);
  EXPECT_EQ(run.out, "");

  // Piped lines: one notice, then every line through the grammar here.
  run = world.Run(port, {}, Input::kText, "fsmk:nosuch\nfsraw:nosuch\n");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, HeldNotice(port) + kUnknownFsmk + "ERROR: unknown fsraw op 'nosuch' (copy|move|remove)\n");
  EXPECT_EQ(run.out, "");

  // The user's own console is trusted: a shell line runs here too.
  run = world.Run(port, {"!echo hi"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, HeldNotice(port));
  EXPECT_EQ(run.out, "OK: shell output:\nhi\n");

  EXPECT_EQ(other.requests(), 3);  // one probe per run; no line went there
}

TEST(FrontEndRoads, NoWordsAtATerminalPrintTheHelpAndStartNothing) {
  MwWorld world;
  std::uint16_t port = testing_client::FreePort();
  ResidentGuard guard(port, world.conf());
  MwRun run = world.Run(port, {}, Input::kTerminal);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.rfind("Marrowin (mw) \xe2\x80\x94 persistent memory", 0), 0u) << run.out;
  EXPECT_EQ(ProbeResident(port), kProbeNothing);
}

TEST(FrontEndRoads, PipedLinesThatNeverReachedTheResidentRunHere) {
  MwWorld world;
  const std::pair<std::string, std::string> cases[] = {
      {"fsmk:nosuch\n\nfsraw:nosuch\n",
       std::string(kUnknownFsmk) + "ERROR: unknown fsraw op 'nosuch' (copy|move|remove)\n"},
      // Longer than one program argument may be: handed on whole.
      {"fsmk:nosuch" + std::string(200000, ' ') + "\n", kUnknownFsmk},
  };
  for (const auto& [input, printed] : cases) {
    // The data root's resident answers the probe, then stops listening:
    // the first piped line cannot be delivered.
    StandIn vanishing([](const std::string&, bool& stop) {
      stop = true;
      return HttpAnswerText("200 OK", "{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"1.0.11\"}");
    });
    testing_client::NameAsResident(world.conf(), vanishing.port());
    MwRun run = world.Run(vanishing.port(), {}, Input::kText, input);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, printed);
  }
}

TEST(FrontEndRoads, EnrolledDirectoriesComeBackWithTheNextResident) {
  MwWorld world;
  std::uint16_t port = testing_client::FreePort();
  ResidentGuard guard(port, world.conf());
  std::ofstream(world.work() + "/x.txt") << "content one\n";

  MwRun run = world.Run(port, {"enroll", world.work()});
  ASSERT_EQ(run.out.rfind("OK: enrolled " + world.work(), 0), 0u) << run.out << run.err;
  ASSERT_TRUE(testing_mw::StopResident(port, world.conf()));

  // The next line starts a resident whose start-up thread loads the store
  // again; until it has, the file is not known.
  bool read = false;
  for (int i = 0; i < 300 && !read; ++i) {
    run = world.Run(port, {"fs:cat", "x.txt"});
    read = run.out == "content one\n";  // the file's own last line feed
    if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(read) << run.out << run.err;
}

TEST(FrontEndRoads, APortThatIsNoNumberStartsNoResident) {
  MwWorld world;
  MwRun run = world.Run(0, {"--port", "abc", "fsmk:nosuch"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("ERROR: --port takes a port number from 0 to 65535, not 'abc'\nusage: mw ", 0), 0u)
      << run.err;
  // A resident started for port 0 would have claimed it.
  EXPECT_NE(access((world.run() + "/Marrowin/Marrowin_resident_daemon_0.lock").c_str(), F_OK), 0);
}

TEST(FrontEndRoads, ABootThatCannotServeStillStopsOnSigterm) {
  MwWorld world;
  // The port is taken, so the boot's server keeps retrying its bind and its
  // own health probe keeps failing.
  StandIn other(StandIn::Mode::kAnswer, HttpAnswerText("200 OK", "<html>not a resident</html>"));
  BootedResident resident(world, other.port(), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  resident.Signal(SIGTERM);
  EXPECT_EQ(resident.WaitForExit(20000), 0);
}
