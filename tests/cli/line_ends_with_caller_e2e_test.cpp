// A line ends with its caller, on every door and every way a caller
// leaves: the front door's Ctrl-C; a closed connection of /console/exec,
// /interp, /mcp and /a2a; A2A tasks/cancel; SIGINT, SIGTERM and SIGHUP of
// `mw mcp`, its standard input and output closed, and MCP
// notifications/cancelled, both when `mw mcp` hands its lines to the
// resident and when it serves them itself. For each, a "!" line (its shell
// must end) and a long grep (over a tree of our own followed by /usr: the
// test knows it runs once the tree's first file is opened). Once the caller
// has left, the line's shell is gone and the interpreter answers another
// caller within seconds, where the line itself would run for minutes. The
// real mw and a real resident on a free loopback port, its own data root,
// HOME and runtime folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "../server/test_server.h"
#include "configurator/claude_cli.h"
#include "interactive_child.h"
#include "mw_process.h"
#include "platform/net.h"
#include "platform/process.h"

using testing_mw::InteractiveChild;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

// Far longer than anything here takes; reached only when a line never
// starts or never ends.
constexpr auto kLeavePatience = std::chrono::seconds(60);
// How soon after its caller left the line is over and another caller is
// answered. The product takes a tenth of a second or so; the bound leaves
// room for a busy machine and stays far below the line's own length (a
// 300 s sleep; a grep of all of /usr).
constexpr auto kEndedWithin = std::chrono::seconds(5);

enum class Door { kFront, kConsoleExec, kInterp, kHttpMcp, kA2a, kBridgeMcp, kInProcessMcp };
enum class Leave { kSigint, kSigterm, kSighup, kSocketClosed, kTasksCancel, kCancelledNotice, kPipesClosed };
enum class LineKind { kShell, kGrep };

struct LeaveRow {
  const char* name;
  Door door;
  Leave leave;
};

void PrintTo(const LeaveRow& row, std::ostream* out) { *out << row.name; }

const LeaveRow kLeaveRows[] = {
    {"front_door_ctrl_c", Door::kFront, Leave::kSigint},
    {"console_exec_closed", Door::kConsoleExec, Leave::kSocketClosed},
    {"interp_closed", Door::kInterp, Leave::kSocketClosed},
    {"http_mcp_closed", Door::kHttpMcp, Leave::kSocketClosed},
    {"a2a_closed", Door::kA2a, Leave::kSocketClosed},
    {"a2a_tasks_cancel", Door::kA2a, Leave::kTasksCancel},
    {"mw_mcp_sigint", Door::kBridgeMcp, Leave::kSigint},
    {"mw_mcp_sigterm", Door::kBridgeMcp, Leave::kSigterm},
    {"mw_mcp_sighup", Door::kBridgeMcp, Leave::kSighup},
    {"mw_mcp_pipes_closed", Door::kBridgeMcp, Leave::kPipesClosed},
    {"mw_mcp_cancelled", Door::kBridgeMcp, Leave::kCancelledNotice},
    {"in_process_mcp_sigterm", Door::kInProcessMcp, Leave::kSigterm},
    {"in_process_mcp_sighup", Door::kInProcessMcp, Leave::kSighup},
    {"in_process_mcp_pipes_closed", Door::kInProcessMcp, Leave::kPipesClosed},
    {"in_process_mcp_cancelled", Door::kInProcessMcp, Leave::kCancelledNotice},
};

std::string LeaveReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string JsonQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string McpCall(int id, const std::string& line) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
         ",\"method\":\"tools/call\",\"params\":{\"name\":\"mrw.run\",\"arguments\":{\"command\":" + JsonQuoted(line) +
         "}}}";
}

std::string HttpPost(const std::string& target, const std::string& body, const std::string& type) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Tells when some process opens a file of the folder: the grep began to
// read the tree.
class FolderOpened {
 public:
  explicit FolderOpened(const std::string& folder) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
  }
  ~FolderOpened() { close(fd_); }
  FolderOpened(const FolderOpened&) = delete;
  FolderOpened& operator=(const FolderOpened&) = delete;
  bool Wait(std::chrono::milliseconds limit) {
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, static_cast<int>(limit.count())) == 1;
  }

 private:
  int fd_;
};

class LineEndsWithCaller : public testing::TestWithParam<LeaveRow> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tree());
    std::ofstream(tree() + "/0.txt") << "the first file the grep reads\n";
    if (GetParam().door != Door::kInProcessMcp) {
      // Starts the resident of the port.
      const MwRun up = world_.Run(port_, {"!echo up"});
      ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
    }
  }

  std::string tree() const { return world_.work() + "/tree"; }
  std::string pidFile(LineKind kind) const {
    return world_.work() + (kind == LineKind::kShell ? "/shell.pid" : "/grep.pid");
  }

  std::string Line(LineKind kind) const {
    if (kind == LineKind::kShell) return "!echo $$ > '" + pidFile(kind) + "'; sleep 300";
    return "grep -rn zqxjkvbwpf " + tree() + " /usr";
  }

  // Whether the line runs now: its shell wrote its pid, or the grep opened
  // the tree's file. The shell's pid goes to shell.
  bool Started(LineKind kind, FolderOpened& opened, int& shell) {
    if (kind == LineKind::kGrep) return opened.Wait(kLeavePatience);
    for (const auto deadline = std::chrono::steady_clock::now() + kLeavePatience;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      const std::string text = LeaveReadFile(pidFile(kind));
      if (!text.empty() && text.back() == '\n') {
        shell = std::atoi(text.c_str());
        return shell > 0;
      }
    }
    return false;
  }

  // Another caller is answered (it needs the interpreter), within the bound.
  void ExpectInterpreterFree() {
    const auto asked = std::chrono::steady_clock::now();
    const testing_server::Answer answer =
        testing_server::Request(port_, "POST", "/console/exec?bot=other&form=raw", "", "!echo free");
    EXPECT_NE(answer.body.find("free"), std::string::npos) << answer.head << answer.body;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kEndedWithin) << "the interpreter was held after the caller left";
  }

  void Run(LineKind kind);

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
};

int SignalOf(Leave leave) {
  return leave == Leave::kSigint ? SIGINT : leave == Leave::kSigterm ? SIGTERM : SIGHUP;
}

void LineEndsWithCaller::Run(LineKind kind) {
  const LeaveRow& row = GetParam();
  const std::string line = Line(kind);
  FolderOpened opened(tree());
  int shell = 0;

  if (row.door == Door::kFront) {
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    signal(SIGINT, SIG_DFL);
    const pid_t client = world_.Start(world_.Args(port_, {line}), open("/dev/null", O_WRONLY | O_CLOEXEC),
                                      open("/dev/null", O_WRONLY | O_CLOEXEC), in);
    close(in);
    ASSERT_GT(client, 0);
    ASSERT_TRUE(Started(kind, opened, shell)) << "the line never ran";
    const auto left = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(client, SIGINT), 0);
    ASSERT_EQ(waitpid(client, nullptr, 0), client);
    if (shell > 0) {
      EXPECT_TRUE(platform::WaitProcessGone(shell, kEndedWithin)) << "the line runs on for nobody";
    }
    ExpectInterpreterFree();
    EXPECT_LT(std::chrono::steady_clock::now() - left, 2 * kEndedWithin);
    return;
  }

  if (row.door == Door::kBridgeMcp || row.door == Door::kInProcessMcp) {
    if (row.door == Door::kInProcessMcp) world_.SetEnvironment(kMcpInProcessVariable, "1");
    InteractiveChild mcp(world_, world_.Args(port_, {"mcp"}));
    world_.UnsetEnvironment(kMcpInProcessVariable);
    mcp.Type(McpCall(7, line));
    ASSERT_TRUE(Started(kind, opened, shell)) << "the line never ran: " << mcp.out() << mcp.err();
    const auto left = std::chrono::steady_clock::now();
    switch (row.leave) {
      case Leave::kCancelledNotice:
        mcp.Type(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"reason":"user"}})");
        break;
      case Leave::kPipesClosed:
        mcp.CloseInput();
        mcp.CloseOutput();
        break;
      default:
        ASSERT_EQ(kill(mcp.pid(), SignalOf(row.leave)), 0);
    }
    if (shell > 0) {
      EXPECT_TRUE(platform::WaitProcessGone(shell, kEndedWithin)) << "the line runs on for nobody";
    }
    if (row.leave == Leave::kCancelledNotice) {
      // The session goes on: its next line runs at once, and the cancelled
      // request gets no answer.
      mcp.Type(McpCall(8, "!echo next"));
      EXPECT_TRUE(mcp.WaitFor("\"id\":8,", static_cast<int>(std::chrono::milliseconds(kEndedWithin).count())))
          << mcp.out() << mcp.err();
      EXPECT_EQ(mcp.out().find("\"id\":7,"), std::string::npos) << mcp.out();
      mcp.CloseInput();
    } else {
      EXPECT_NE(mcp.Wait(static_cast<int>(std::chrono::milliseconds(kEndedWithin).count())), -2)
          << "mw mcp stayed up";
    }
    if (row.door == Door::kBridgeMcp) ExpectInterpreterFree();
    EXPECT_LT(std::chrono::steady_clock::now() - left, 2 * kEndedWithin);
    return;
  }

  // The HTTP doors.
  std::string request;
  switch (row.door) {
    case Door::kConsoleExec:
      request = HttpPost("/console/exec?bot=leaver", line, "text/plain");
      break;
    case Door::kInterp:
      request = HttpPost("/interp?bot=leaver", line, "text/plain");
      break;
    case Door::kHttpMcp:
      request = HttpPost("/mcp", McpCall(7, line), "application/json");
      break;
    default:
      request = HttpPost("/a2a",
                         R"({"jsonrpc":"2.0","id":1,"method":"message/send","params":{"message":{"role":"user",)"
                         R"("parts":[{"kind":"text","text":)" +
                             JsonQuoted(line) + R"(}],"messageId":"leaving-1","kind":"message"}}})",
                         "application/json");
  }
  auto socket = std::make_unique<platform::Socket>(platform::ConnectLoopback(port_, 10000));
  ASSERT_TRUE(socket->Valid());
  ASSERT_TRUE(platform::SendAll(*socket, request));
  ASSERT_TRUE(Started(kind, opened, shell)) << "the line never ran";
  const auto left = std::chrono::steady_clock::now();
  if (row.leave == Leave::kTasksCancel) {
    const testing_server::Answer cancelled = testing_server::Request(
        port_, "POST", "/a2a", "Content-Type: application/json\r\n",
        R"({"jsonrpc":"2.0","id":2,"method":"tasks/cancel","params":{"id":"leaving-1"}})");
    EXPECT_NE(cancelled.body.find("\"state\":\"canceled\""), std::string::npos) << cancelled.body;
    // The send itself is answered as the canceled task.
    std::string answer;
    char buffer[4096];
    long n;
    while (answer.find("canceled") == std::string::npos &&
           (n = platform::ReceiveWithin(*socket, buffer, sizeof buffer,
                                        static_cast<int>(std::chrono::milliseconds(kEndedWithin).count()))) > 0)
      answer.append(buffer, static_cast<std::size_t>(n));
    EXPECT_NE(answer.find("\"state\":\"canceled\""), std::string::npos) << answer;
  } else {
    socket.reset();
  }
  if (shell > 0) {
    EXPECT_TRUE(platform::WaitProcessGone(shell, kEndedWithin)) << "the line runs on for nobody";
  }
  ExpectInterpreterFree();
  EXPECT_LT(std::chrono::steady_clock::now() - left, 2 * kEndedWithin);
}

TEST_P(LineEndsWithCaller, AShellLineEnds) { Run(LineKind::kShell); }

TEST_P(LineEndsWithCaller, AGrepEnds) { Run(LineKind::kGrep); }

INSTANTIATE_TEST_SUITE_P(EveryDoorEveryWayToLeave, LineEndsWithCaller, testing::ValuesIn(kLeaveRows),
                         [](const testing::TestParamInfo<LeaveRow>& info) { return std::string(info.param.name); });

}  // namespace
