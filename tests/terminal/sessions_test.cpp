// Terminal sessions driven directly: real shells on real pseudo-terminals.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "../platform/process_scan.h"
#include "../platform/temp_folder.h"
#include "platform/pseudo_terminal.h"
#include "support/utf8.h"
#include "terminal/terminal_hook.h"
#include "terminal/terminal_sessions.h"

namespace {

using Clock = std::chrono::steady_clock;

// The whole output of the session once it holds the text (or after
// timeoutMs, whatever it holds then).
std::string WaitForOutput(const std::string& id, const std::string& text, int timeoutMs = 30000) {
  TerminalRead read;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    if (!ReadTerminal(id, 0, read)) return "<gone>";
    if (read.data.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < deadline);
  return read.data;
}

bool WaitForSessionEnd(int sessionId, int timeoutMs = 30000) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (platform::SessionAlive(sessionId)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Prints the session id of the shell that runs it, as "SID=<n>=".
constexpr const char* kPrintSid = "echo SID=$(ps -o sid= -p $$ | tr -d ' ')=";

// The session id printed by kPrintSid in the session's output; -1 when none.
int PrintedSessionId(const std::string& id) {
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    TerminalRead read;
    if (!ReadTerminal(id, 0, read)) return -1;
    for (size_t at = read.data.find("SID="); at != std::string::npos; at = read.data.find("SID=", at + 1)) {
      size_t end = read.data.find_first_not_of("0123456789", at + 4);
      if (end != std::string::npos && end > at + 4 && read.data[end] == '=') return std::atoi(read.data.c_str() + at + 4);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

TEST(TerminalSessions, ShellAnswersResizesStopsOnCtrlCAndCloseLeavesNoProcess) {
  std::string id = OpenTerminal("bash --norc --noprofile", 0, 0);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(SendTerminalLine(id, "echo $((6*7))"));
  EXPECT_NE(WaitForOutput(id, "42\r\n").find("42\r\n"), std::string::npos);

  ASSERT_TRUE(ResizeTerminal(id, 100, 40));
  SendTerminalLine(id, "stty size");
  EXPECT_NE(WaitForOutput(id, "40 100").find("40 100"), std::string::npos);

  // Ctrl-C must reach the sleep, not the shell before the sleep holds the
  // terminal: the sleep's own process says when it runs in the foreground
  // (the echo of the typed line shows "$((1+1))", the output "2").
  SendTerminalLine(id, "sh -c 'echo sleeping-$((1+1)); exec sleep 100'; echo after-sleep");
  WaitForOutput(id, "sleeping-2");
  ASSERT_TRUE(SendTerminalRaw(id, "\x03"));
  SendTerminalLine(id, "echo stopped-$?");
  std::string out = WaitForOutput(id, "stopped-130");
  EXPECT_NE(out.find("stopped-130"), std::string::npos);
  EXPECT_EQ(out.find("\nafter-sleep"), std::string::npos);

  // A background job has a process group of its own; closing must end it too.
  SendTerminalLine(id, "sleep 1000 &");
  SendTerminalLine(id, kPrintSid);
  int sid = PrintedSessionId(id);
  ASSERT_GT(sid, 1);
  ASSERT_TRUE(platform::SessionAlive(sid));
  CloseTerminal(id);
  EXPECT_TRUE(WaitForSessionEnd(sid));
  TerminalRead read;
  EXPECT_FALSE(ReadTerminal(id, 0, read));
  EXPECT_FALSE(SendTerminalLine(id, "echo x"));
  EXPECT_FALSE(ResizeTerminal(id, 80, 24));
  CloseTerminal(id);  // again: nothing happens
}

TEST(TerminalSessions, SizesAreClampedAsSigned16BitNumbers) {
  const struct {
    std::int16_t in, cols, rows;
  } kCases[] = {{7, 8, 7}, {1001, 1000, 1000}, {-5, 8, 4}, {3, 8, 4}, {2000, 1000, 1000}, {0, 8, 4}};
  for (const auto& c : kCases) {
    EXPECT_EQ(ClampColumns(c.in), c.cols) << c.in;
    EXPECT_EQ(ClampRows(c.in), c.rows) << c.in;
  }
  std::string id = OpenTerminal("stty size", 7, 2000);
  EXPECT_NE(WaitForOutput(id, "ended").find("1000 8"), std::string::npos);
}

// Line sends cut every trailing CR and LF and add one CR; raw sends pass
// bytes unchanged; an empty raw send writes nothing.
TEST(TerminalSessions, LineAndRawSendsWriteExactlyTheirBytes) {
  std::string id = OpenTerminal("stty raw -echo; echo ready; head -c 10 | od -An -c", 80, 24);
  WaitForOutput(id, "ready");
  EXPECT_TRUE(SendTerminalLine(id, "abc\r\n"));
  EXPECT_TRUE(SendTerminalLine(id, ""));
  EXPECT_TRUE(SendTerminalRaw(id, ""));
  EXPECT_TRUE(SendTerminalLine(id, "w\n\n"));
  EXPECT_TRUE(SendTerminalRaw(id, "xyz"));
  std::string out = WaitForOutput(id, "[session ended, exit 0]");
  EXPECT_NE(out.find("a   b   c  \\r  \\r   w  \\r   x   y   z"), std::string::npos) << out;
  TerminalRead read;
  ASSERT_TRUE(ReadTerminal(id, 0, read));
  EXPECT_FALSE(read.alive);
  EXPECT_FALSE(SendTerminalRaw(id, ""));
  EXPECT_FALSE(SendTerminalLine(id, "late"));
}

// An ended program stays readable with its end marker and exit status; it
// runs once; a killed one reports 128 + the signal.
TEST(TerminalSessions, EndedSessionsKeepTheirOutputAndExitStatus) {
  testing_files::TempFolder folder;
  std::string counter = folder / "runs";
  const struct {
    std::string command, marker;
  } kCases[] = {
      {"echo run >> '" + counter + "'; echo done", "\n[session ended, exit 0]\n"},
      {"exit 3", "\n[session ended, exit 3]\n"},
      {"kill -9 $$", "\n[session ended, exit 137]\n"},
  };
  for (const auto& c : kCases) {
    std::string id = OpenTerminal(c.command, 80, 24);
    ASSERT_FALSE(id.empty());
    std::string out = WaitForOutput(id, "[session ended");
    EXPECT_TRUE(out.size() >= c.marker.size() && out.substr(out.size() - c.marker.size()) == c.marker)
        << c.command << ": " << out;
  }
  std::ifstream runs(counter);
  std::string all((std::istreambuf_iterator<char>(runs)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "run\n");
}

TEST(TerminalSessions, AProgramThatCannotStartFailsTheOpenWithoutUsingAnId) {
  std::string before = OpenTerminal("true", 80, 24);
  const char* saved = std::getenv("SHELL");
  std::string shell = saved ? saved : "";
  setenv("SHELL", "/nonexistent/shell", 1);
  EXPECT_EQ(OpenTerminal("", 80, 24), "");
  if (saved) setenv("SHELL", shell.c_str(), 1); else unsetenv("SHELL");
  std::string after = OpenTerminal("true", 80, 24);
  EXPECT_EQ(std::stoi(after.substr(1)), std::stoi(before.substr(1)) + 1);
  EXPECT_EQ(OpenTerminalViaHook("true"), "");  // no server, no hook
}

// Offsets count the whole output: after cuts, a reader from 0 gets the
// oldest kept byte, a follower never skips or repeats, and every piece is
// valid UTF-8 even though characters straddle the 4 KiB reads.
TEST(TerminalSessions, OffsetsCountTheWholeOutputAcrossCuts) {
  // 300,000 two-byte characters after one byte: reads split characters.
  std::string id = OpenTerminal("stty -opost; printf x; head -c 600000 /dev/zero | sed 's/\\x0/\\xc3\\xa9/g'", 80,
                                24);
  std::uint64_t since = 0;
  TerminalRead read;
  auto deadline = Clock::now() + std::chrono::seconds(120);
  bool first = true;
  do {
    ASSERT_TRUE(ReadTerminal(id, since, read));
    EXPECT_TRUE(IsValidUtf8(read.data));
    // From offset 0 the first byte comes first, unless a cut took it before
    // the first look (a busy machine may look late).
    if (first && !read.data.empty() && read.length - read.data.size() == 0) {
      EXPECT_EQ(read.data.substr(0, 1), "x");
    }
    first = first && read.data.empty();
    // Never a repeated byte; a skip only down to the oldest kept byte.
    ASSERT_GE(read.length, since);
    EXPECT_LE(read.data.size(), read.length - since);
    EXPECT_GE(read.data.size(), std::min<std::uint64_t>(read.length - since, kKeepAfterCut - 3));
    since = read.length;
  } while (read.alive && Clock::now() < deadline);
  const std::string marker = "\n[session ended, exit 0]\n";
  const std::uint64_t total = 1 + 1200000 + marker.size();
  EXPECT_EQ(read.length, total);

  ASSERT_TRUE(ReadTerminal(id, 0, read));
  EXPECT_EQ(read.length, total);
  EXPECT_LE(read.data.size(), kKeepMax);
  EXPECT_GE(read.data.size(), kKeepAfterCut - 3);
  EXPECT_TRUE(IsValidUtf8(read.data));
  EXPECT_EQ(read.data.substr(read.data.size() - marker.size() - 4), "\xc3\xa9\xc3\xa9" + marker);
  ASSERT_TRUE(ReadTerminal(id, total - 5, read));
  EXPECT_EQ(read.data, marker.substr(marker.size() - 5));
  ASSERT_TRUE(ReadTerminal(id, total + 100, read));
  EXPECT_EQ(read.data, "");
  EXPECT_EQ(read.length, total);
}

// One hang-up for all of them reaches each session's jobs, those that
// left it (by their marker) and those that cleared their environment (by
// their session), and reaps every first process. Ending all is for good:
// a session opened afterwards starts nothing that stays. Hence a process of
// its own (the binary run again for this test alone), which tells what
// failed on standard error.
int SessionsEndAllInChild() {
  std::string failed;
  const auto check = [&failed](bool ok, const char* what) {
    if (!ok) failed += std::string(what) + "\n";
  };
  std::string a = OpenTerminal(std::string(kPrintSid) + "; sleep 1000 & sleep 1000", 80, 24);
  std::string b = OpenTerminal(std::string(kPrintSid) + "; trap '' HUP; sleep 1000", 80, 24);
  std::string c =
      OpenTerminal(std::string(kPrintSid) + "; setsid sleep 1007 & env -i /bin/sleep 1008 & wait", 80, 24);
  int sa = PrintedSessionId(a), sb = PrintedSessionId(b), sc = PrintedSessionId(c);
  check(sa > 1 && sb > 1 && sc > 1, "every session printed its id");
  const auto running = [](const std::string& command) {
    for (const testing_proc::ProcInfo& info : testing_proc::AllProcesses())
      if (info.state != 'Z' && testing_proc::CommandLineOf(info.pid) == command + " ") return true;
    return false;
  };
  check(testing_proc::Eventually([&] { return running("sleep 1007") && running("/bin/sleep 1008"); },
                                 std::chrono::milliseconds(30000)),
        "the jobs that left started");
  EndAllTerminals(5000);
  check(ListTerminalsJson() == "{\"ok\":true,\"sessions\":[]}", "no session is listed");
  check(!platform::SessionAlive(sa) && !platform::SessionAlive(sb) && !platform::SessionAlive(sc),
        "no session runs");
  check(testing_proc::Eventually([&] { return !running("sleep 1007") && !running("/bin/sleep 1008"); },
                                 std::chrono::milliseconds(5000)),
        "the jobs that left ended");
  check(OpenTerminal("sleep 1009", 80, 24).empty(), "an open after the end is refused");
  check(!running("sleep 1009"), "the refused open left nothing running");
  check(testing_proc::Eventually([] { return testing_proc::ZombieChildrenOf(getpid()).empty(); },
                                 std::chrono::milliseconds(60000)),
        "every program was reaped");
  std::fputs(failed.c_str(), stderr);
  return failed.empty() ? 0 : 1;
}

TEST(TerminalSessions, EndingAllTerminalsReapsEveryProgramAndOpensNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(SessionsEndAllInChild()), testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// A send to a program that never reads its input waits while the session
// runs, and gives up as soon as the session is closed.
TEST(TerminalSessions, AStuckSendEndsWithTheSession) {
  std::string id = OpenTerminal("stty raw -echo; echo ready; sleep 1000", 80, 24);
  WaitForOutput(id, "ready");
  bool sent = true;
  std::thread sender([&] { sent = SendTerminalRaw(id, std::string(1 << 20, 'a')); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto closed = Clock::now();
  CloseTerminal(id);
  sender.join();
  EXPECT_FALSE(sent);
  EXPECT_LT(Clock::now() - closed, std::chrono::seconds(30));  // stuck, it would wait for good
}

// Two long sends that both wait for the program to read arrive one after
// the other, not mixed.
TEST(TerminalSessions, TwoWaitingSendsDoNotMix) {
  std::string id = OpenTerminal("stty raw -echo; echo ready; sleep 0.5; head -c 400000 | tr -s ab; echo", 80, 24);
  WaitForOutput(id, "ready");
  std::thread a([&] { SendTerminalRaw(id, std::string(200000, 'a')); });
  std::thread b([&] { SendTerminalRaw(id, std::string(200000, 'b')); });
  a.join();
  b.join();
  std::string out = WaitForOutput(id, "[session ended");
  // Raw mode: no CR is added to the line ends.
  EXPECT_TRUE(out.find("ready\nab\n") != std::string::npos || out.find("ready\nba\n") != std::string::npos)
      << out;
}

// A process that left the session but holds its pty and keeps writing
// does not keep the ended session alive.
TEST(TerminalSessions, AnEscapedWriterDoesNotKeepTheSessionAlive) {
  std::string id =
      OpenTerminal("setsid sh -c 'while echo x; do sleep 0.05; done' & echo ESC=$!=; sleep 0.3; exit 4", 80, 24);
  std::string out = WaitForOutput(id, "[session ended, exit 4]", 8000);
  EXPECT_NE(out.find("[session ended, exit 4]"), std::string::npos);
  size_t at = out.find("ESC=");
  ASSERT_NE(at, std::string::npos) << out;
  int escaped = std::atoi(out.c_str() + at + 4);
  // Its writes fail once the pty is gone; it must not linger either way.
  if (escaped > 1) kill(escaped, SIGKILL);
}

}  // namespace
