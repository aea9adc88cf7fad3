// The resident holds every address its origins (http://127.0.0.1:P and
// http://localhost:P) name, or it does not start: the real mw against a
// program of another account (nobody) or of this one that holds 127.0.0.1
// or [::1] of the port first, in the loopback plan and with every
// interface served. The command that would start the resident ends with
// 1 once the start's short wait for a port being freed is over, its
// standard error naming the address, the holder's account and program;
// afterwards nothing of this test's listens on the port and the data root
// was never claimed. Every road of the front door that starts a resident
// says so. A free port is served on both addresses, as the start-up line
// says; a machine without IPv6 loopback serves 127.0.0.1 alone, and says
// that.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "../platform/process_scan.h"
#include "../server/test_server.h"
#include "interactive_child.h"
#include "mw_process.h"
#include "platform/port_listeners.h"
#include "platform/proc_sockets.h"
#include "port_impostor.h"

namespace {

using testing_mw::Impostor;
using testing_mw::MwRun;
using testing_mw::MwWorld;

constexpr uid_t kOriginNobody = 65534;

// Whether this machine has IPv6 loopback (a socket can be bound to ::1).
bool HasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// "<name>, uid N" of an account, as the resident names it.
std::string AccountWords(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return (entry ? std::string(entry->pw_name) + ", " : std::string()) + "uid " + std::to_string(uid);
}

// Every socket listening on the port is held by that process: nothing of
// the resident's is left there.
bool OnlyHolderListens(std::uint16_t port, pid_t holder) {
  const platform::PortListeners listed = platform::ListenersOnPort(port);
  if (!listed.readable) return false;
  for (const platform::PortListener& listener : listed.listeners) {
    bool held = false;
    for (const platform::SocketHolder& found : platform::FindSocketHolders(listener.inode))
      held = held || found.pid == holder;
    if (!held) return false;
  }
  return true;
}

// Serves every interface from its next start on.
void ServeEveryInterface(const MwWorld& world) {
  std::filesystem::create_directories(world.conf() + "/config");
  std::ofstream(world.conf() + "/config/Marrowin.cfg") << "server.listen = all\n";
}

struct HeldOrigin {
  const char* name;
  const char* held;     // the address the holder takes first: "::1" or "127.0.0.1"
  const char* taken;    // how the refusal writes that address (":P" follows)
  bool asNobody;
  bool everyInterface;  // server.listen = all
  // The command that starts the resident: each road of the front door
  // that starts one in the background (a line, piped lines, mcp, the
  // terminal page, mterm), whose client says the refusal as an error, or
  // "gui", the interactive start, which says it on its own terminal. A
  // holder of 127.0.0.1 is met by "gui": a line's client finds the holder
  // there and starts nothing.
  std::vector<std::string> start;
  testing_mw::Input input;
  const char* text;
};

void PrintTo(const HeldOrigin& row, std::ostream* out) { *out << row.name; }

class HeldOriginAddress : public ::testing::TestWithParam<HeldOrigin> {};

TEST_P(HeldOriginAddress, KeepsTheResidentFromStartingAndNamesTheHolder) {
  const HeldOrigin& row = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another account";
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 not installed";
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  MwWorld world;
  if (row.everyInterface) ServeEveryInterface(world);
  const std::uint16_t port = testing_server::FreePort();
  testing_mw::ResidentGuard stop(port, world.conf());  // a resident that started after all
  Impostor holder(port, row.asNobody, row.held);
  ASSERT_TRUE(holder.Ready());

  const auto started = std::chrono::steady_clock::now();
  const MwRun run = world.Run(port, row.start, row.input, row.text);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(run.finished) << run.err;
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  // Past the start's 15 s wait for a port being freed, at once.
  EXPECT_LT(took, std::chrono::seconds(40));
  const std::string account = std::string(row.asNobody ? "another" : "this") + " account (" +
                              AccountWords(row.asNobody ? kOriginNobody : ::geteuid()) + ")";
  const bool interactive = row.start == std::vector<std::string>{"gui"};
  const std::string named = std::string(interactive ? "Marrowin: " : "ERROR: ") + "the resident could not bind port " +
                            std::to_string(port) + ": " + row.taken + ":" + std::to_string(port) +
                            " is held by process " + std::to_string(holder.pid()) + " (python3) of " + account;
  EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("without claiming the data root " + world.conf()), std::string::npos) << run.err;

  EXPECT_TRUE(
      testing_proc::Eventually([&] { return OnlyHolderListens(port, holder.pid()); }, std::chrono::seconds(30)));
  EXPECT_FALSE(std::filesystem::exists(world.conf() + "/.residents/" + std::to_string(port)));
  EXPECT_FALSE(std::filesystem::exists(world.conf() + "/.resident.lock"));
  // The holder got nothing: the client never took it for a resident.
  EXPECT_EQ(holder.Received().find("X-Mrw-"), std::string::npos) << holder.Received();
}

using testing_mw::Input;

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldOriginAddress,
    ::testing::Values(
        HeldOrigin{"nobody_on_ipv6_loopback", "::1", "[::1]", true, false, {"fsstat:stores"}, Input::kNull, ""},
        HeldOrigin{"piped_lines", "::1", "[::1]", true, false, {}, Input::kText, "fsstat:stores\n"},
        HeldOrigin{"mcp", "::1", "[::1]", true, false, {"mcp"}, Input::kText,
                   "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n"},
        HeldOrigin{"terminal_page", "::1", "[::1]", true, false, {"terminal"}, Input::kNull, ""},
        HeldOrigin{"mterm", "::1", "[::1]", true, false, {"mterm", "list"}, Input::kNull, ""},
        HeldOrigin{"nobody_on_ipv4_loopback", "127.0.0.1", "127.0.0.1", true, false, {"gui"}, Input::kNull, ""},
        HeldOrigin{"this_account_on_ipv6_loopback", "::1", "[::1]", false, false, {"fsstat:stores"}, Input::kNull,
                   ""},
        HeldOrigin{"nobody_on_ipv6_loopback_every_interface", "::1", "[::1]", true, true, {"fsstat:stores"},
                   Input::kNull, ""},
        HeldOrigin{"nobody_on_ipv4_loopback_every_interface", "127.0.0.1", "0.0.0.0", true, true, {"gui"},
                   Input::kNull, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer to GET /health over IPv6 loopback; "" when none came.
std::string HealthOverIpv6(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  const std::string request = "GET /health HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[2048];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

class FreeOrigin : public ::testing::TestWithParam<bool> {};

// A free port: the interactive start serves 127.0.0.1 (or every IPv4
// address) and [::1], and its start-up line says so.
TEST_P(FreeOrigin, IsServedOnBothAddressesAsTheLineSays) {
  const bool everyInterface = GetParam();
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  MwWorld world;
  if (everyInterface) ServeEveryInterface(world);
  const std::uint16_t port = testing_server::FreePort();
  testing_mw::InteractiveChild gui(world, world.Args(port, {"gui"}));
  testing_mw::ResidentGuard stop(port, world.conf());  // stopped before the child is waited for
  const std::string line = "orchestration server listening on http://127.0.0.1:" + std::to_string(port) +
                           "/ \xe2\x80\x94 " +
                           (everyInterface ? "every IPv4 interface and [::1]: server.listen = all"
                                           : "loopback only (127.0.0.1 and [::1])");
  ASSERT_TRUE(gui.WaitForError(line)) << gui.err();
  EXPECT_TRUE(testing_proc::Eventually([&] { return ProbeResident(port) == kProbeSameVersion; },
                                       std::chrono::seconds(60)));
  EXPECT_EQ(HealthOverIpv6(port).rfind("HTTP/1.1 200 ", 0), 0u);
  EXPECT_EQ(world.Run(port, {"fsstat:stores"}).exitCode, 0);
  EXPECT_TRUE(testing_mw::StopResident(port, world.conf()));
  EXPECT_EQ(gui.Wait(60000), 0) << gui.err();
}

INSTANTIATE_TEST_SUITE_P(Plans, FreeOrigin, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "every_interface" : "loopback"; });

// Only a machine without IPv6 loopback starts without [::1], and the
// start-up line says so: a network namespace of its own whose loopback has
// IPv6 switched off (the pid namespace ends whatever was left in it).
TEST(ResidentOrigin, AMachineWithoutIpv6LoopbackServesIpv4AndSaysSo) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  const std::string mw =
      std::string("\"") + MW_BINARY + "\" --port " + std::to_string(port) + " --conf \"" + world.conf() + "\" ";
  const std::string script =
      "/usr/sbin/ip link set lo up && echo 1 >/proc/sys/net/ipv6/conf/lo/disable_ipv6 || exit 77\n" + mw +
      "gui </dev/null >/dev/null 2>gui.txt &\n"
      "i=0\n"
      "until " + mw + "shutdown >stopped.txt 2>/dev/null; do\n"
      "  [ $i -lt 600 ] || exit 78\n"
      "  sleep 0.1; i=$((i+1))\n"
      "done\n"
      "wait $!\n";
  const MwRun run = world.RunArgs({"/usr/bin/unshare", "-n", "-p", "-f", "--kill-child", "/bin/sh", "-c", script});
  if (run.exitCode == 77) GTEST_SKIP() << "no private network namespace without IPv6 here";
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::ifstream in(world.work() + "/gui.txt");
  std::string line;
  while (std::getline(in, line) && line.rfind("orchestration server listening", 0) != 0) {
  }
  EXPECT_EQ(line, "orchestration server listening on http://127.0.0.1:" + std::to_string(port) +
                      "/ \xe2\x80\x94 loopback only (127.0.0.1; this machine has no IPv6 loopback): set a chat "
                      "password or server.listen = all to serve the network");
}

}  // namespace
