// The front door proves its resident before it sends anything: the real mw
// against an impostor on the port (a program of this account that no
// record names, or that a stale record names, and one of another account)
// answering /health as this version, and against the resident of another
// data root on the same port. Each client road is refused with one error
// line and exit 1, and the impostor receives nothing but health probes: no
// token, no line, no piped input, no MCP message, no terminal or chat
// request, and no browser is pointed at it. The shutdown token is new at every start.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../platform/process_scan.h"
#include "../platform/temp_folder.h"
#include "../server/test_server.h"
#include "mw_process.h"
#include "named_resident.h"
#include "port_impostor.h"

extern char** environ;

namespace {

using std::chrono::seconds;
using testing_mw::Input;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::Impostor;
using testing_mw::ExpectOnlyProbes;

constexpr uid_t kNobody = 65534;

std::string ProofFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ProofRefusal(std::uint16_t port, const std::string& holder, const std::string& dataRoot) {
  return "ERROR: port " + std::to_string(port) + " is held by " + holder + " (not the resident of " + dataRoot +
         "); nothing was sent\n";
}

// Every client road that would send the resident something, with what it
// would send.
struct ProvenRoad {
  const char* name;
  std::vector<std::string> words;
  Input input;
  const char* text;
};

const ProvenRoad kRoads[] = {
    {"shutdown", {"shutdown"}, Input::kNull, ""},
    {"stop", {"stop"}, Input::kNull, ""},
    {"line", {"write notes/x.md content: confidential text"}, Input::kNull, ""},
    {"piped", {}, Input::kText, "write notes/x.md content: confidential text\n"},
    {"mcp", {"mcp"}, Input::kText,
     "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"x\",\"arguments\":"
     "{\"text\":\"confidential\"}}}\n"},
    {"mterm", {"mterm", "list"}, Input::kNull, ""},
    {"terminal page", {"terminal"}, Input::kNull, ""},
    {"remotebot", {"remotebot", "confidential"}, Input::kNull, ""},
};

enum class ImpostorRecord { kNone, kImpostorRestarted, kAnotherProcess, kFifo, kLinkToImpostor };

struct ImpostorRow {
  const char* name;
  bool asNobody;
  ImpostorRecord record;
};

void PrintTo(const ImpostorRow& row, std::ostream* out) { *out << row.name; }

class ImpostorOnThePort : public ::testing::TestWithParam<ImpostorRow> {};

TEST_P(ImpostorOnThePort, GetsNothingButProbes) {
  const ImpostorRow& row = GetParam();
  if (row.asNobody && ::geteuid() != 0) GTEST_SKIP() << "needs root to play another account";
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 not installed";
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  Impostor impostor(port, row.asNobody);
  ASSERT_TRUE(impostor.Ready());
  std::string holder;
  if (row.asNobody) {
    const passwd* entry = ::getpwuid(kNobody);
    holder = std::string("another account (") + (entry ? std::string(entry->pw_name) + ", " : "") + "uid 65534)";
  } else {
    holder = "process " + std::to_string(impostor.pid()) + " (python3) of this account";
    if (row.record != ImpostorRecord::kImpostorRestarted && row.record != ImpostorRecord::kAnotherProcess)
      holder += ", and the data root names no resident";
  }
  // A record that names the impostor's pid with another start time (the
  // resident that had the pid before), or a live process that does not
  // hold the connection (this test); a FIFO in the record's place (no
  // client may hang on it), or a link to a file that names the impostor
  // (a resident renames its record into place, never links it).
  const std::string records = world.conf() + "/.residents", record = records + "/" + std::to_string(port);
  ::mkdir(records.c_str(), 0700);
  const unsigned long long started = testing_client::ProcessStartTime(impostor.pid());
  switch (row.record) {
    case ImpostorRecord::kNone:
      break;
    case ImpostorRecord::kImpostorRestarted:
      std::ofstream(record) << testing_client::ResidentRecordText(impostor.pid(), started + 1);
      break;
    case ImpostorRecord::kAnotherProcess:
      testing_client::NameAsResident(world.conf(), port);
      break;
    case ImpostorRecord::kFifo:
      ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
      break;
    case ImpostorRecord::kLinkToImpostor:
      std::ofstream(world.work() + "/named") << testing_client::ResidentRecordText(impostor.pid(), started);
      ASSERT_EQ(::symlink((world.work() + "/named").c_str(), record.c_str()), 0);
      break;
  }

  for (const ProvenRoad& road : kRoads) {
    const MwRun run = world.Run(port, road.words, road.input, road.text);
    EXPECT_TRUE(run.finished) << road.name;
    EXPECT_EQ(run.exitCode, 1) << road.name;
    EXPECT_EQ(run.err, ProofRefusal(port, holder, world.conf())) << road.name;
    // MCP answers its client's call with the same reason, sent nowhere.
    const std::string refusal = ProofRefusal(port, holder, world.conf());
    EXPECT_EQ(run.out, std::string(road.name) != "mcp"
                           ? std::string()
                           : "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32603,\"message\":\"" +
                                 refusal.substr(7, refusal.size() - 8) + "\"}}\n")
        << road.name;
  }
  ExpectOnlyProbes(impostor.Received(), row.name);
  EXPECT_FALSE(std::filesystem::exists(world.work() + "/notes"));
}

INSTANTIATE_TEST_SUITE_P(Holders, ImpostorOnThePort,
                         ::testing::Values(ImpostorRow{"this_account_no_record", false, ImpostorRecord::kNone},
                                           ImpostorRow{"this_account_stale_record", false,
                                                       ImpostorRecord::kImpostorRestarted},
                                           ImpostorRow{"this_account_record_of_another", false,
                                                       ImpostorRecord::kAnotherProcess},
                                           ImpostorRow{"this_account_fifo_record", false, ImpostorRecord::kFifo},
                                           ImpostorRow{"this_account_linked_record", false,
                                                       ImpostorRecord::kLinkToImpostor},
                                           ImpostorRow{"another_account", true, ImpostorRecord::kNone}),
                         [](const auto& info) { return std::string(info.param.name); });

// The record a resident leaves: this process's pid and start time while it
// serves, gone after a clean stop.
std::string RecordOf(const MwWorld& world, std::uint16_t port) {
  return ProofFileText(world.conf() + "/.residents/" + std::to_string(port));
}

pid_t RecordedPid(const std::string& record) { return static_cast<pid_t>(std::atol(record.c_str())); }

// Whether one of the process's descriptors is the socket of that inode.
bool HoldsSocket(pid_t pid, unsigned long long inode) {
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == wanted) return true;
  }
  return false;
}

// A client of data root D1 whose port now serves data root D2 sends it
// nothing, whatever it asks; D2's resident goes on serving its own.
TEST(ResidentProof, AClientOfAnotherDataRootIsRefused) {
  MwWorld first, second;
  const std::uint16_t port = testing_server::FreePort();
  testing_mw::ResidentGuard guardSecond(port, second.conf());
  ASSERT_EQ(first.Run(port, {"enroll", first.work()}).out.rfind("OK: enrolled", 0), 0u);
  ASSERT_EQ(first.Run(port, {"fsmk:file <path>kept.txt</path><content>one</content>"}).out,
            "OK: created file kept.txt v1\n");
  ASSERT_TRUE(testing_mw::StopResident(port, first.conf()));
  EXPECT_FALSE(std::filesystem::exists(first.conf() + "/.residents/" + std::to_string(port)));

  ASSERT_EQ(second.Run(port, {"enroll", second.work()}).out.rfind("OK: enrolled", 0), 0u);
  const std::string record = RecordOf(second, port);
  const pid_t resident = RecordedPid(record);
  ASSERT_GT(resident, 0) << record;
  // Its pid and start time, then the sockets it listens on.
  const std::string processLine = testing_client::ResidentRecordText(resident, testing_client::ProcessStartTime(resident));
  ASSERT_EQ(record.rfind(processLine, 0), 0u) << record;
  std::istringstream listeners(record.substr(processLine.size()));
  std::string word;
  listeners >> word;
  EXPECT_EQ(word, "listeners") << record;
  int named = 0;
  for (unsigned long long inode = 0; listeners >> inode; ++named) EXPECT_TRUE(HoldsSocket(resident, inode)) << record;
  EXPECT_GE(named, 1) << record;
  EXPECT_EQ(record.back(), '\n');

  const std::string refusal = ProofRefusal(
      port, "process " + std::to_string(resident) + " (mw-engine) of this account, and the data root names no resident",
      first.conf());
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"fsmk:file <path>wrong.txt</path><content>x</content>"},
        std::vector<std::string>{"fsvctl:log kept.txt"}, std::vector<std::string>{"shutdown"}}) {
    const MwRun run = first.Run(port, words);
    EXPECT_EQ(run.exitCode, 1) << words[0];
    EXPECT_EQ(run.out, "") << words[0];
    EXPECT_EQ(run.err, refusal) << words[0];
  }
  EXPECT_FALSE(std::filesystem::exists(first.work() + "/wrong.txt"));
  EXPECT_FALSE(std::filesystem::exists(second.work() + "/wrong.txt"));
  EXPECT_EQ(second.Run(port, {"fsstat:stores"}).exitCode, 0);
}

// Every start writes a new token: one read before a restart stops nothing.
TEST(ResidentProof, TheShutdownTokenIsNewAtEveryStart) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  testing_mw::ResidentGuard guard(port, world.conf());
  const std::string tokenPath = world.conf() + "/config/shutdown.token";
  ASSERT_EQ(world.Run(port, {"fsstat:stores"}).exitCode, 0);
  const std::string first = ProofFileText(tokenPath);
  ASSERT_EQ(first.size(), 64u);
  ASSERT_TRUE(testing_mw::StopResident(port, world.conf()));

  ASSERT_EQ(world.Run(port, {"fsstat:stores"}).exitCode, 0);
  const std::string second = ProofFileText(tokenPath);
  EXPECT_EQ(second.size(), 64u);
  EXPECT_NE(second, first);
  EXPECT_EQ((std::filesystem::status(tokenPath).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  using testing_server::Request;
  EXPECT_EQ(Request(port, "POST", "/shutdown", "X-Mrw-Control: " + first + "\r\n").status, "403 Forbidden");
  EXPECT_EQ(ProbeResident(port), kProbeSameVersion);
}

}  // namespace
