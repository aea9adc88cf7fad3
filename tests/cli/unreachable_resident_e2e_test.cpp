// A client whose resident cannot be reached, on a data root that a resident
// owns or owned, runs nothing: the real mw against a real resident serving
// an enrolled project, which is then killed with SIGKILL (its lock file
// stays, naming its port) while another program takes the port, or frozen
// with SIGSTOP while it holds the data root. The client tries again, then
// answers an error, and neither the data root's own store nor the project
// changes; once a resident is back, what the project holds is what it held.
// A client whose port is held while the owner answers on another port, and
// one whose resident dropped the line, get their line run by a resident.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../platform/process_scan.h"
#include "../server/test_server.h"
#include "mw_process.h"
#include "port_squatter.h"
#include "server/product_version.h"
#include "stand_in.h"

namespace {

using std::chrono::seconds;
using testing_mw::Input;
using testing_mw::MwRun;
using testing_mw::MwWorld;

const char kCreateLine[] = "fsmk:file <path>d/n.txt</path><content>new</content>";

std::uint16_t UnreachedTestPort() {
  std::uint16_t port = testing_server::FreePort();
  while (port == 9999) port = testing_server::FreePort();
  return port;
}

// Every file and folder below the folder with the bytes of each file: what
// a run that must write nothing is checked against.
std::string UnreachedSnapshot(const std::string& folder) {
  std::string text;
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return "(none)\n";
  std::vector<std::string> lines;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::string line = it->path().string().substr(folder.size());
    if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      line += " = " + bytes.str();
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A world with a resident (a child of the test, "mw boot") that serves the
// work folder, enrolled, with one file made through it.
class UnreachedWorld {
 public:
  UnreachedWorld() : port_(UnreachedTestPort()) {}
  ~UnreachedWorld() {
    if (resident_ > 0) {
      kill(resident_, SIGCONT);
      kill(resident_, SIGKILL);
      waitpid(resident_, nullptr, 0);
    }
    // Residents the clients started are stopped with the token.
    otherPorts_.push_back(port_);
    for (std::uint16_t port : otherPorts_) testing_mw::EnsureResidentStopped(port, world_.conf());
  }

  // Boots the resident and makes the project: true when both answered.
  bool Serve() {
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    resident_ = world_.Start(world_.Args(port_, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    if (!testing_proc::Eventually([&] { return ProbeResident(port_) == kProbeSameVersion; }, seconds(60)))
      return false;
    return Answer(world_.Run(port_, {"enroll", world_.work()})).rfind("OK: enrolled", 0) == 0 &&
           Answer(world_.Run(port_, {"fsmk:file <path>kept.txt</path><content>kept</content>"})) ==
               "OK: created file kept.txt v1\n";
  }

  // Signals the booted resident; SIGKILL also waits for its end, SIGSTOP
  // until no thread of it runs any more.
  bool Signal(int number) {
    kill(resident_, number);
    if (number == SIGSTOP)
      return testing_proc::Eventually([&] { return testing_proc::EveryThreadStopped(resident_); }, seconds(60));
    if (number != SIGKILL) return true;
    waitpid(resident_, nullptr, 0);
    resident_ = -1;
    return true;
  }

  // What the data root's own store and the project hold.
  std::string Written() const {
    return "fs:\n" + UnreachedSnapshot(world_.conf() + "/fs") + "project:\n" + UnreachedSnapshot(world_.work());
  }

  static std::string Answer(const MwRun& run) { return run.out + testing_mw::WithoutNotices(run.err); }

  // The refusal of a client of `port` that reached no resident.
  static void ExpectRefused(const MwRun& run, std::uint16_t port, const std::string& what) {
    EXPECT_TRUE(run.finished) << what;
    EXPECT_EQ(run.exitCode, 1) << what;
    EXPECT_EQ(run.out, "") << what;
    EXPECT_EQ(run.err.rfind("ERROR: the resident on port " + std::to_string(port) + " did not answer (", 0), 0u)
        << what << ": " << run.err;
    EXPECT_NE(run.err.find("nothing was run"), std::string::npos) << what << ": " << run.err;
  }

  // The project as the resident that is back sees it: the file made before
  // is there, the refused one is not, and it can be made now.
  void ExpectConsistent(std::uint16_t port) {
    EXPECT_EQ(Answer(world_.Run(port, {"fs:cat kept.txt"})), "kept");
    EXPECT_EQ(Answer(world_.Run(port, {"fs:cat d/n.txt"})), "ERROR: no such file: d/n.txt\n");
    EXPECT_EQ(Answer(world_.Run(port, {kCreateLine})), "OK: created file d/n.txt v1\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(world_.work() + "/d/n.txt"));
  }

  MwWorld& world() { return world_; }
  std::uint16_t port() const { return port_; }
  // Another port whose resident, when a client starts one, is stopped too.
  std::uint16_t TakeOtherPort(std::uint16_t port) {
    otherPorts_.push_back(port);
    return port;
  }

 private:
  MwWorld world_;
  std::uint16_t port_;
  std::vector<std::uint16_t> otherPorts_;
  pid_t resident_ = -1;
};

// One line, and piped lines, are refused whole.
void ExpectRefusedRuns(UnreachedWorld& world, std::uint16_t port) {
  UnreachedWorld::ExpectRefused(world.world().Run(port, {kCreateLine}), port, "one line");
  UnreachedWorld::ExpectRefused(
      world.world().Run(port, {}, Input::kText, std::string(kCreateLine) + "\nfs:cat kept.txt\n"), port,
      "piped lines");
}

enum class Unreachable { kKilledSilentListener, kKilledClosingListener, kFrozen };

struct UnreachedRow {
  const char* name;
  Unreachable how;
};

void PrintTo(const UnreachedRow& row, std::ostream* out) { *out << row.name; }

class UnreachableResident : public ::testing::TestWithParam<UnreachedRow> {};

TEST_P(UnreachableResident, RunsNothingUntilAResidentIsBack) {
  UnreachedWorld world;
  ASSERT_TRUE(world.Serve());
  const std::uint16_t port = world.port();
  std::unique_ptr<testing_mw::PortSquatter> squatter;
  switch (GetParam().how) {
    case Unreachable::kKilledSilentListener:
    case Unreachable::kKilledClosingListener:
      world.Signal(SIGKILL);
      squatter = std::make_unique<testing_mw::PortSquatter>(
          port, GetParam().how == Unreachable::kKilledSilentListener ? testing_mw::PortSquatter::Mode::kSilent
                                                                     : testing_mw::PortSquatter::Mode::kCloseAtOnce);
      ASSERT_TRUE(squatter->Holds());
      break;
    case Unreachable::kFrozen:
      ASSERT_TRUE(world.Signal(SIGSTOP));
      break;
  }
  const std::string before = world.Written();

  ExpectRefusedRuns(world, port);
  EXPECT_EQ(world.Written(), before);

  squatter.reset();
  if (GetParam().how == Unreachable::kFrozen) world.Signal(SIGCONT);
  world.ExpectConsistent(port);
}

INSTANTIATE_TEST_SUITE_P(Ways, UnreachableResident,
                         ::testing::Values(UnreachedRow{"killed_port_held_silent", Unreachable::kKilledSilentListener},
                                           UnreachedRow{"killed_port_held_closing",
                                                        Unreachable::kKilledClosingListener},
                                           UnreachedRow{"frozen_owner", Unreachable::kFrozen}),
                         [](const auto& info) { return std::string(info.param.name); });

// The owner answers on its own port while the client's port is held: the
// client's retry takes the line there, and nothing is sent to the holder
// but probes.
TEST(UnreachableResidentRetry, TheOwnerOnItsPortTakesTheLine) {
  UnreachedWorld world;
  ASSERT_TRUE(world.Serve());
  testing_client::StandIn other(testing_client::StandIn::Mode::kSilent);
  world.TakeOtherPort(other.port());
  const MwRun run = world.world().Run(other.port(), {kCreateLine});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "OK: created file d/n.txt v1\n");
  EXPECT_NE(run.err.find("the command goes to the data root's resident on port " + std::to_string(world.port())),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(world.world().work() + "/d/n.txt"));
  EXPECT_EQ(other.lastRequest().rfind("GET /health", 0), 0u);
}

// The data root's resident that answered the probe and then went away (it
// died while the client connected; the stand-in is named in the record) is
// started again, and the new one takes the line, or the piped lines from
// the first one that reached no resident on.
TEST(UnreachableResidentRetry, LinesDroppedByADyingResidentGoToANewOne) {
  UnreachedWorld world;
  ASSERT_TRUE(world.Serve());
  world.Signal(SIGKILL);
  const auto dyingResident = [] {
    return std::make_unique<testing_client::StandIn>([](const std::string&, bool& stop) {
      stop = true;  // the port goes quiet after the probe's answer
      return testing_client::HttpAnswerText(
          "200 OK", std::string("{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"") + kProductVersion + "\"}");
    });
  };
  auto dying = dyingResident();
  std::uint16_t port = world.TakeOtherPort(dying->port());
  testing_client::NameAsResident(world.world().conf(), port);
  MwRun run = world.world().Run(port, {kCreateLine});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "OK: created file d/n.txt v1\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(world.world().work() + "/d/n.txt"));

  dying = dyingResident();
  port = world.TakeOtherPort(dying->port());
  testing_client::NameAsResident(world.world().conf(), port);
  run = world.world().Run(port, {}, Input::kText,
                          "fsmk:file <path>d/p.txt</path><content>piped</content>\n\nfs:cat kept.txt\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "OK: created file d/p.txt v1\nkept");
  EXPECT_TRUE(std::filesystem::is_regular_file(world.world().work() + "/d/p.txt"));
}

}  // namespace
