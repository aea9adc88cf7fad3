// The client road against real servers on loopback ports: recognising the
// resident, forwarding lines exactly once, decoding replies, stopping an
// older resident.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/wait.h>

#include "cli/resident_client.h"
#include "support/reply_facts.h"
#include "cli/single_instance.h"
#include "platform/signals.h"
#include "support/interpreter_bridge.h"
#include "server/product_version.h"
#include "server/shutdown_token.h"
#include "support/caller_context.h"
#include "port_squatter.h"
#include "stand_in.h"

using testing_client::HttpAnswerText;
using testing_client::StandIn;

TEST(ResidentClient, CompareVersions) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"1.0.11", "1.0.9", 1}, {"1.0.9", "1.0.11", -1}, {"1.0", "1.0.0", 0},      {"1.0.11", "1.0.11", 0},
      {"1.0.11", "1.0.11-beta", 0}, {"2", "1.99.99", 1}, {"", "0.0", 0},       {"1a2", "1.2", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST(ResidentClient, JsonUnescapeDecodesEveryEscape) {
  struct Case {
    const char* escaped;
    const char* text;
  } cases[] = {
      {"a\\\"b\\\\c\\/d", "a\"b\\c/d"},
      {"\\n\\r\\t\\b\\f", "\n\r\t\b\f"},
      {"\\u001b[32mOK\\u001b[0m", "\x1b[32mOK\x1b[0m"},
      {"\\u00e9\\u20ac", "\xc3\xa9\xe2\x82\xac"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\\ud83dx", "\xef\xbf\xbdx"},
      {"\\ude00", "\xef\xbf\xbd"},
      {"\\u12", "\\u12"},
      {"\\uzzzz", "\\uzzzz"},
      {"end\\", "end\\"},
      {"\\q", "q"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonUnescape(c.escaped), c.text) << c.escaped;
}

TEST(ResidentClient, EncodeCallerFolder) {
  EXPECT_EQ(EncodeCallerFolder("/home/u/proj-1_a.b~"), "/home/u/proj-1_a.b~");
  EXPECT_EQ(EncodeCallerFolder("/a b/%+\xc3\xa9"), "/a%20b/%25%2B%C3%A9");
  EXPECT_EQ(EncodeCallerFolder("/a\r\nX-Evil: 1"), "");
  EXPECT_EQ(EncodeCallerFolder("/a\x7f"), "");
}

TEST(ResidentClient, ProbeTellsWhatAnswers) {
  testing_client::TempRoot root;
  EXPECT_EQ(ProbeResident(testing_client::FreePort()), kProbeNothing);

  StandIn notResident(StandIn::Mode::kAnswer, HttpAnswerText("200 OK", "<html>hello</html>"));
  EXPECT_EQ(ProbeResident(notResident.port()), kProbeNotResident);

  StandIn silent(StandIn::Mode::kSilent);
  EXPECT_EQ(ProbeResident(silent.port()), kProbeNotResident);

  std::string version = "untouched";
  StandIn noVersion(StandIn::Mode::kAnswer, HttpAnswerText("200 OK", "{\"ok\":true,\"app\":\"Marrowin\"}"));
  EXPECT_EQ(ProbeResident(noVersion.port(), &version), kProbeOtherVersion);
  EXPECT_EQ(version, "untouched");

  StandIn older(StandIn::Mode::kAnswer,
                HttpAnswerText("200 OK", "{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"1.0.9\"}"));
  EXPECT_EQ(ProbeResident(older.port(), &version), kProbeOtherVersion);
  EXPECT_EQ(version, "1.0.9");
  EXPECT_NE(older.lastRequest().find("GET /health HTTP/1.1\r\n"), std::string::npos);

  std::uint16_t port = testing_client::StartInProcessServer();
  EXPECT_EQ(ProbeResident(port, &version), kProbeSameVersion);
  EXPECT_EQ(version, "1.0.11");
}

// The proven probe: a Marrowin answer counts only from the process the data
// root's record names; a non-Marrowin answer, or a listener that takes no
// connection, is no resident, whoever holds the port.
TEST(ResidentClient, TheProvenProbeNamesWhatIsNotTheResident) {
  testing_client::TempRoot root;
  StandIn stranger(StandIn::Mode::kAnswer, HttpAnswerText("200 OK", "{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"" +
                                                                          std::string(kProductVersion) + "\"}"));
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  std::string refusal;
  EXPECT_EQ(ProbeProvenResident(stranger.port(), nullptr, &refusal), kProbeUnproven);
  EXPECT_EQ(refusal, "port " + std::to_string(stranger.port()) + " is held by process " + std::to_string(getpid()) +
                         " (" + comm + ") of this account, and the data root names no resident (not the resident of " +
                         root.path() + "/data); nothing was sent");
  testing_client::NameAsResident(DataRoot(), stranger.port());
  EXPECT_EQ(ProbeProvenResident(stranger.port(), nullptr, &refusal), kProbeSameVersion);

  StandIn html(StandIn::Mode::kAnswer, HttpAnswerText("200 OK", "<html>hello</html>"));
  EXPECT_EQ(ProbeProvenResident(html.port(), nullptr, &refusal), kProbeNotResident);
  const std::uint16_t silentPort = testing_client::FreePort();
  testing_mw::PortSquatter silent(silentPort, testing_mw::PortSquatter::Mode::kSilent);
  ASSERT_TRUE(silent.Holds());
  EXPECT_EQ(ProbeProvenResident(silentPort, nullptr, &refusal), kProbeNotResident);
}

namespace {

std::mutex gSeenMutex;
std::vector<std::string> gLines;  // guarded by gSeenMutex
std::string gFolder;              // guarded by gSeenMutex
bool gTty = false;                // guarded by gSeenMutex

void InstallEchoBridge() {
  {
    std::lock_guard<std::mutex> lock(gSeenMutex);
    gLines.clear();
  }
  InstallInterpreterBridge([](const std::string&, const std::string& line) {
    std::lock_guard<std::mutex> lock(gSeenMutex);
    gLines.push_back(line);
    gFolder = CallerContext::Cwd();
    gTty = CallerContext::IsTty();
    if (line == "colour") return std::string("\x1b[32mOK\x1b[0m \xf0\x9f\x98\x80 \"q\"\n");
    return "OK " + line;
  });
}

std::vector<std::string> LinesSeen() {
  std::lock_guard<std::mutex> lock(gSeenMutex);
  return gLines;
}

}  // namespace

TEST(ResidentClient, ForwardsOneLineAndPrintsTheDecodedReply) {
  testing_client::TempRoot root;
  std::uint16_t port = testing_client::StartInProcessServer();
  InstallEchoBridge();
  CallerInfo caller{"/work/my proj/\xc3\xa9", true};
  std::istringstream in;
  std::ostringstream out;

  std::ostringstream err;
  ForwardResult result = ForwardCommandLine(port, "colour", caller, in, out, err);
  EXPECT_EQ(result.outcome, ExecOutcome::kAnswered);
  EXPECT_EQ(out.str(), "\x1b[32mOK\x1b[0m \xf0\x9f\x98\x80 \"q\"\n");
  {
    std::lock_guard<std::mutex> lock(gSeenMutex);
    EXPECT_EQ(gFolder, "/work/my proj/\xc3\xa9");
    EXPECT_TRUE(gTty);
  }
  out.str("");
  ForwardCommandLine(port, "fs:ls", CallerInfo{"/a\nb", false}, in, out, err);
  EXPECT_EQ(out.str(), "OK fs:ls\n");
  {
    std::lock_guard<std::mutex> lock(gSeenMutex);
    EXPECT_EQ(gFolder, "");
    EXPECT_FALSE(gTty);
  }

  // An "ERROR" answer goes to standard error with status 1; bytes come as
  // they are, with no line feed added.
  InstallInterpreterBridge([](const std::string&, const std::string& line) {
    return line == "bytes" ? BytesReply(std::string("ERROR\0\xff", 7)) : "ERROR: no " + line;
  });
  ExecAnswer answer;
  EXPECT_EQ(ExecOnResident(port, "x", caller, answer), ExecOutcome::kAnswered);
  EXPECT_EQ(answer.out, "");
  EXPECT_EQ(answer.err, "ERROR: no x\n");
  EXPECT_EQ(answer.status, 1);
  EXPECT_EQ(ExecOnResident(port, "bytes", caller, answer), ExecOutcome::kAnswered);
  EXPECT_EQ(answer.out, std::string("ERROR\0\xff", 7));
  EXPECT_EQ(answer.err, "");
  EXPECT_EQ(answer.status, 0);

  // An error answer of the server (no "out" field) is passed on whole, as
  // an error.
  InstallInterpreterBridge(nullptr);
  EXPECT_EQ(ExecOnResident(port, "x", caller, answer), ExecOutcome::kAnswered);
  EXPECT_EQ(answer.err, "{\"ok\":false,\"error\":\"interpreter bridge not wired\"}\n");
  EXPECT_EQ(answer.status, 1);
}

// A reply of megabytes with a summary for standard error after its lines
// (grep's form): the lines arrive byte for byte on standard output, the
// summary alone on standard error with its line feed, the command's status
// kept; a large file's bytes pass without a byte more.
TEST(ResidentClient, ALargeReplyIsSplitAndPassedExactly) {
  testing_client::TempRoot root;
  std::uint16_t port = testing_client::StartInProcessServer();
  std::string lines;
  for (int i = 0; lines.size() < 5 * 1024 * 1024; ++i) {
    lines += "dir/file" + std::to_string(i) + ".h:" + std::to_string(i % 97) + "\n";
  }
  static const std::string kLines = lines;
  static const std::string kSummary = "-- 3 matching line(s)";
  InstallInterpreterBridge([](const std::string&, const std::string& line) {
    if (line == "bytes") return BytesReply(kLines.substr(1));
    std::string reply = kLines + kSummary;
    ReplyFacts facts;
    facts.status = 2;
    facts.summaryAt = kLines.size();
    NoteReplyFacts(reply, facts);
    return reply;
  });
  ExecAnswer answer;
  ASSERT_EQ(ExecOnResident(port, "grep", CallerInfo{"", false}, answer), ExecOutcome::kAnswered);
  EXPECT_TRUE(answer.out == kLines) << answer.out.size() << " bytes instead of " << kLines.size();
  EXPECT_EQ(answer.err, kSummary + "\n");
  EXPECT_EQ(answer.status, 2);
  ASSERT_EQ(ExecOnResident(port, "bytes", CallerInfo{"", false}, answer), ExecOutcome::kAnswered);
  EXPECT_TRUE(answer.out == kLines.substr(1));
  EXPECT_EQ(answer.err, "");
  EXPECT_EQ(answer.status, 0);
  InstallInterpreterBridge(nullptr);
}

TEST(ResidentClient, ForwardsPipedLinesSkippingBlankOnes) {
  testing_client::TempRoot root;
  std::uint16_t port = testing_client::StartInProcessServer();
  InstallEchoBridge();
  std::istringstream in("fs:ls\r\n\n   \nmemory.help\n\r\n");
  std::ostringstream out;
  std::ostringstream err;
  ForwardResult result = ForwardCommandLine(port, "", CallerInfo{}, in, out, err);
  EXPECT_EQ(result.outcome, ExecOutcome::kAnswered);
  EXPECT_EQ(LinesSeen(), (std::vector<std::string>{"fs:ls", "   ", "memory.help"}));
  EXPECT_EQ(out.str(), "OK fs:ls\nOK    \nOK memory.help\n");
}

// The front door's probe keeps its connection for the line only when a
// resident of this version answered and keeps it; the line runs once
// whichever connection carries it, also when the kept one is too old.
TEST(ResidentClient, TheProbesConnectionCarriesTheLineOnce) {
  testing_client::TempRoot root;
  std::uint16_t port = testing_client::StartInProcessServer();
  ExecAnswer answer;
  for (const bool stale : {false, true}) {
    InstallEchoBridge();
    KeptProbe kept;
    ASSERT_EQ(ProbeResidentKeeping(port, nullptr, &kept), kProbeSameVersion);
    ASSERT_TRUE(kept.socket.Valid());
    if (stale) kept.answeredAt -= std::chrono::seconds(10);
    EXPECT_EQ(ExecOnResident(port, "fs:ls", CallerInfo{}, answer, &kept), ExecOutcome::kAnswered) << stale;
    EXPECT_EQ(answer.out, "OK fs:ls\n");
    EXPECT_EQ(LinesSeen(), std::vector<std::string>{"fs:ls"}) << stale;
    EXPECT_FALSE(kept.socket.Valid());  // taken either way
  }
  // An answer that closes keeps nothing.
  StandIn other(StandIn::Mode::kAnswer, HttpAnswerText("200 OK", "{\"app\":\"Marrowin\",\"version\":\"" +
                                                                      std::string(kProductVersion) + "\"}"));
  testing_client::NameAsResident(DataRoot(), other.port());
  KeptProbe kept;
  EXPECT_EQ(ProbeResidentKeeping(other.port(), nullptr, &kept), kProbeSameVersion);
  EXPECT_FALSE(kept.socket.Valid());
}

TEST(ResidentClient, NothingDeliveredFallsBackWithTheLineInHand) {
  std::uint16_t port = testing_client::FreePort();
  std::istringstream in("first\nsecond\n");
  std::ostringstream out;
  std::ostringstream err;
  ForwardResult piped = ForwardCommandLine(port, "", CallerInfo{}, in, out, err);
  EXPECT_EQ(piped.outcome, ExecOutcome::kNotDelivered);
  EXPECT_EQ(piped.pendingLine, "first");
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "second");  // left for the local road
  EXPECT_EQ(ForwardCommandLine(port, "fs:ls", CallerInfo{}, in, out, err).outcome, ExecOutcome::kNotDelivered);
  EXPECT_EQ(out.str(), "");
}

TEST(ResidentClient, ALineSentButNotAnsweredIsNeverSentAgain) {
  testing_client::TempRoot root;
  StandIn dropper(StandIn::Mode::kCloseAfterRequest);
  testing_client::NameAsResident(DataRoot(), dropper.port());
  std::istringstream in("first\nsecond\n");
  std::ostringstream out;
  std::ostringstream err;
  ForwardResult piped = ForwardCommandLine(dropper.port(), "", CallerInfo{}, in, out, err);
  EXPECT_EQ(piped.outcome, ExecOutcome::kNoAnswer);
  EXPECT_NE(piped.error.find("first"), std::string::npos);
  EXPECT_EQ(dropper.requests(), 1);

  ForwardResult single = ForwardCommandLine(dropper.port(), "fs:ls", CallerInfo{}, in, out, err);
  EXPECT_EQ(single.outcome, ExecOutcome::kNoAnswer);
  EXPECT_FALSE(single.error.empty());
  EXPECT_EQ(dropper.requests(), 2);
}

namespace {

// A resident in a child process: the server and the headless tray loop, as
// the front end runs them. The child ends with 0 when the loop returns.
pid_t ForkResident(std::uint16_t port) {
  pid_t child = fork();
  if (child == 0) {
    StartServer(port);
    RunTrayLoop();
    _exit(0);
  }
  return child;
}

int WaitExit(pid_t child, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -2;
}

}  // namespace

TEST(ResidentClient, ShutdownStopsTheResidentOnlyWithTheToken) {
  testing_client::TempRoot root;
  platform::ClearShutdown();
  std::uint16_t port = testing_client::FreePort();
  pid_t child = ForkResident(port);
  ASSERT_GT(child, 0);
  testing_client::NameAsResident(DataRoot(), port, child);
  for (int i = 0; i < 1200 && ProbeResident(port) != kProbeSameVersion; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(ProbeResident(port), kProbeSameVersion);

  // A client of another data root sends nothing (its record names no
  // resident there): still up.
  SetDataRootOverride(root.path() + "/other");
  EXPECT_FALSE(ShutdownResident(port));
  EXPECT_EQ(ProbeResident(port), kProbeSameVersion);

  SetDataRootOverride(root.path() + "/data");
  EXPECT_TRUE(ShutdownResident(port));
  EXPECT_EQ(WaitExit(child, 10), 0);
  EXPECT_EQ(ProbeResident(port), kProbeNothing);
}

TEST(ResidentClient, EnsureResidentLeavesOtherProgramsAlone) {
  testing_client::TempRoot root;
  StandIn other(StandIn::Mode::kAnswer, HttpAnswerText("200 OK", "{\"hello\":1}"));
  std::string marker = root.path() + "/started";
  std::string script = root.path() + "/fake-mw";
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker << "'\n";
  chmod(script.c_str(), 0755);
  std::ostringstream err;
  EXPECT_EQ(EnsureResident(other.port(), ResidentLaunch{script, "", ""}, err), ResidentStart::kNotStarted);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(other.requests(), 1);  // the probe, nothing else
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

namespace {

// A stand-in for the mw program that EnsureResident starts ("boot --port N
// ..."): it names itself in the record of this process's data root as a
// resident does, records how it was started in the info file, then answers
// /health with this build's version and every other request with an "out"
// of "ran: " and the body, for 20 s of silence at most.
std::string WriteFakeResident(const std::string& folder, const std::string& info) {
  std::string script = folder + "/fake-mw";
  std::ofstream(script)
      << "#!/usr/bin/python3\n"
         "import os, sys, socket\n"
         "args = sys.argv[1:]\n"
         "port = int(args[args.index('--port') + 1])\n"
         "records = '" << DataRoot() << "/.residents'\n"
         "os.makedirs(records, exist_ok=True)\n"
         "start = open('/proc/self/stat').read().rsplit(')', 1)[1].split()[19]\n"
         "with open('%s/%d' % (records, port), 'w') as f:\n"
         "    f.write('%d %s\\n' % (os.getpid(), start))\n"
         "with open('" << info << "', 'w') as f:\n"
         "    f.write(' '.join(args) + '\\n')\n"
         "    f.write('%d %d %d\\n' % (os.getpid(), os.getsid(0), os.getppid()))\n"
         "    f.write(' '.join(os.readlink('/proc/self/fd/%d' % i) for i in range(3)) + '\\n')\n"
         "    f.write(os.getcwd() + '\\n')\n"
         "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
         "s.bind(('127.0.0.1', port)); s.listen(8); s.settimeout(20)\n"
         "while True:\n"
         "    c, _ = s.accept(); req = c.recv(65536)\n"
         "    if req.startswith(b'GET /health'):\n"
         "        body = b'{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"1.0.11\"}'\n"
         "    else:\n"
         "        body = b'{\"ok\":true,\"bot\":\"cli\",\"out\":\"ran: ' + req.split(b'\\r\\n\\r\\n', 1)[1] + b'\"}'\n"
         "    c.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: %d\\r\\n\\r\\n' % len(body) + body)\n"
         "    c.close()\n";
  chmod(script.c_str(), 0755);
  return script;
}

// The pid that the stand-in wrote on its second line; 0 when none.
pid_t FakeResidentPid(const std::string& info) {
  std::ifstream in(info);
  std::string line;
  std::getline(in, line);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

bool HavePythonAtUsrBin() { return access("/usr/bin/python3", X_OK) == 0; }

}  // namespace

TEST(ResidentClient, EnsureResidentStartsADetachedResident) {
  if (!HavePythonAtUsrBin()) GTEST_SKIP() << "python3 not installed";
  testing_client::TempRoot root;
  std::string info = root.path() + "/info";
  std::string script = WriteFakeResident(root.path(), info);
  std::uint16_t port = testing_client::FreePort();
  std::ostringstream err;
  ASSERT_EQ(EnsureResident(port, ResidentLaunch{script, root.path() + "/conf dir", ""}, err), ResidentStart::kServes);
  // Said once, with the command that stops it.
  EXPECT_EQ(err.str(), "Marrowin: started a resident on port " + std::to_string(port) + " (data root " + root.path() +
                           "/conf dir); stop it with: mw --port " + std::to_string(port) + " --conf '" + root.path() +
                           "/conf dir' shutdown\n");

  std::ifstream in(info);
  std::string args, ids, fds, cwd;
  std::getline(in, args);
  std::getline(in, ids);
  std::getline(in, fds);
  std::getline(in, cwd);
  // The start report's write end is handed on, its number named.
  const std::string named = "boot --port " + std::to_string(port) + " --conf " + root.path() + "/conf dir --start-report ";
  ASSERT_EQ(args.rfind(named, 0), 0u) << args;
  const std::string report = args.substr(named.size());
  EXPECT_EQ(report.find_first_not_of("0123456789"), std::string::npos) << args;
  EXPECT_EQ(fds, "/dev/null /dev/null /dev/null");
  EXPECT_EQ(cwd, root.path());
  std::istringstream idStream(ids);
  pid_t pid = 0, sid = 0, parent = 0;
  idStream >> pid >> sid >> parent;
  EXPECT_NE(sid, getsid(0));    // a session of its own
  EXPECT_NE(parent, getpid());  // not our child to reap
  EXPECT_EQ(ProbeResident(port), kProbeSameVersion);
  err.str("");
  EXPECT_EQ(EnsureResident(port, ResidentLaunch{script, "", ""}, err),
            ResidentStart::kServes);  // already there: nothing started
  EXPECT_EQ(err.str(), "");
  if (pid > 0) kill(pid, SIGTERM);
}

TEST(ClientRoad, ForwardsToTheResidentOfThisVersion) {
  testing_client::TempRoot root;
  std::uint16_t port = testing_client::StartInProcessServer();
  InstallEchoBridge();
  std::istringstream in;
  std::ostringstream out, err;
  ClientRoadResult result = RunClientRoad(port, "fs:ls", ResidentLaunch{}, CallerInfo{}, in, out, err);
  EXPECT_EQ(result.outcome, ClientRoadResult::kForwarded);
  EXPECT_EQ(out.str(), "OK fs:ls\n");
  EXPECT_EQ(err.str(), "");
}

TEST(ClientRoad, KeepsTheLineLocalWhenThePortIsNotOurs) {
  testing_client::TempRoot root;
  struct Case {
    std::string health;
    const char* notice;
  } cases[] = {
      {"<html>not us</html>", "is held by a non-Marrowin process \xe2\x80\x94 running this command locally\n"},
      {"{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"1.0.12\"}", "is held by a different Marrowin version"},
      {"{\"ok\":true,\"app\":\"Marrowin\"}", "is held by a different Marrowin version"},
  };
  for (const Case& c : cases) {
    StandIn other(StandIn::Mode::kAnswer, HttpAnswerText("200 OK", c.health));
    // A newer resident of the data root is proven, yet not replaced.
    testing_client::NameAsResident(DataRoot(), other.port());
    std::istringstream in;
    std::ostringstream out, err;
    ClientRoadResult result = RunClientRoad(other.port(), "fs:ls", ResidentLaunch{}, CallerInfo{}, in, out, err);
    EXPECT_EQ(result.outcome, ClientRoadResult::kRunLocally);
    EXPECT_NE(err.str().find("Marrowin: port " + std::to_string(other.port()) + " " + c.notice), std::string::npos)
        << err.str();
    EXPECT_EQ(other.requests(), 1);  // the probe only: the line never went there
  }
}

TEST(ClientRoad, ReplacesAnOlderResident) {
  if (!HavePythonAtUsrBin()) GTEST_SKIP() << "python3 not installed";
  testing_client::TempRoot root;
  ASSERT_TRUE(RenewShutdownToken());
  std::string token = ShutdownToken();
  std::atomic<bool> sawToken{false};
  StandIn older([&](const std::string& request, bool& stop) {
    if (request.rfind("POST /shutdown", 0) == 0) {
      sawToken = request.find("X-Mrw-Control: " + token + "\r\n") != std::string::npos;
      stop = true;
      return HttpAnswerText("200 OK", "{\"ok\":true,\"shutting_down\":true}");
    }
    return HttpAnswerText("200 OK", "{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"1.0.9\"}");
  });
  testing_client::NameAsResident(DataRoot(), older.port());
  std::string info = root.path() + "/info";
  std::string script = WriteFakeResident(root.path(), info);
  std::istringstream in;
  std::ostringstream out, err;
  ClientRoadResult result = RunClientRoad(older.port(), "fs:ls", ResidentLaunch{script, "", ""}, CallerInfo{}, in, out, err);
  EXPECT_EQ(result.outcome, ClientRoadResult::kForwarded);
  EXPECT_TRUE(sawToken);
  EXPECT_EQ(err.str(), "Marrowin: evicting stale resident 1.0.9 on port " + std::to_string(older.port()) +
                           ", starting 1.0.11\nMarrowin: started a resident on port " + std::to_string(older.port()) +
                           " (data root " + root.path() + "/data); stop it with: mw --port " +
                           std::to_string(older.port()) + " shutdown\n");
  EXPECT_EQ(out.str(), "ran: fs:ls\n");
  pid_t pid = FakeResidentPid(info);
  if (pid > 0) kill(pid, SIGTERM);
}

TEST(ClientRoad, ASentLineWithoutAnswerFailsLoudly) {
  testing_client::TempRoot root;
  StandIn resident([](const std::string& request, bool&) {
    if (request.rfind("GET /health", 0) == 0)
      return HttpAnswerText("200 OK", "{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"1.0.11\"}");
    return std::string();  // the line arrives; no answer comes back
  });
  testing_client::NameAsResident(DataRoot(), resident.port());
  std::istringstream in;
  std::ostringstream out, err;
  ClientRoadResult result = RunClientRoad(resident.port(), "fs:ls", ResidentLaunch{}, CallerInfo{}, in, out, err);
  EXPECT_EQ(result.outcome, ClientRoadResult::kFailed);
  EXPECT_EQ(err.str().rfind("ERROR: ", 0), 0u);
  EXPECT_EQ(resident.requests(), 2);  // probe and the one line, never again
}
