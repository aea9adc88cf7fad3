// The /term routes and the mw mterm client against a real resident.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "../cli/mw_process.h"
#include "../server/test_server.h"
#include "platform/pseudo_terminal.h"

namespace {

using testing_server::Answer;
using testing_server::Request;

// A resident child of the test, with peers from 127.0.0.2 up standing for
// the outside world; killed at the end however the test ends.
class Resident {
 public:
  Resident() : port_(testing_server::FreePort()) {
    world_.AddEnvironment("MW_TEST_NARROW_LOOPBACK=1");
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = world_.Start(world_.Args(port_, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    for (int i = 0; i < 1200 && Get("/health").status != "200 OK"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Resident() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }
  const testing_mw::MwWorld& world() const { return world_; }
  pid_t pid() const { return pid_; }

  Answer Get(const std::string& target, const std::string& headers = "") const {
    return Request(port_, "GET", target, headers);
  }
  Answer Post(const std::string& target, const std::string& body) const {
    return Request(port_, "POST", target, "", body);
  }

  // The session's output once it holds the text (whatever it holds after 30 s).
  std::string OutputWith(const std::string& id, const std::string& text) const {
    std::string data;
    for (int i = 0; i < 1500; ++i) {
      data = Get("/term/read?id=" + id + "&since=0").body;
      if (data.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return data;
  }

 private:
  testing_mw::MwWorld world_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

std::string IdOf(const Answer& answer) {
  size_t at = answer.body.find("\"id\":\"");
  return at == std::string::npos ? "" : answer.body.substr(at + 6, answer.body.find('"', at + 6) - at - 6);
}

TEST(TerminalRoutes, OpenSizesAndTheAnswersOfEveryRoute) {
  Resident resident;
  EXPECT_EQ(resident.Get("/term/list").body, "{\"ok\":true,\"sessions\":[]}");
  const struct {
    std::string query, size;
  } kSizes[] = {{"", "30 120"}, {"&cols=0&rows=0", "30 120"}, {"&cols=5&rows=2000", "1000 8"}, {"&cols=-5", "30 8"}};
  for (const auto& c : kSizes) {
    std::string id = IdOf(resident.Get("/term/open?cmd=stty+size" + c.query));
    ASSERT_FALSE(id.empty()) << c.query;
    EXPECT_NE(resident.OutputWith(id, "ended").find(c.size + "\\r\\n"), std::string::npos) << c.query;
  }
  // The command may come as the body; the size as parameters.
  std::string id = IdOf(resident.Post("/term/open?cols=100", "bash --norc --noprofile"));
  ASSERT_FALSE(id.empty());
  const struct {
    Answer answer;
    std::string status, body;
  } kAnswers[] = {
      {resident.Get("/term/send?id=" + id + "&raw=1"), "200 OK", "{\"ok\":true}"},
      {resident.Post("/term/send?id=" + id, "echo $((6*7))"), "200 OK", "{\"ok\":true}"},
      {resident.Get("/term/send?id=t999&data=x"), "404 Not Found", "{\"ok\":false,\"error\":\"no such session or ended\"}"},
      {resident.Get("/term/resize?id=t999"), "404 Not Found", "{\"ok\":false,\"error\":\"no such session or ended\"}"},
      {resident.Get("/term/read?id=t999"), "404 Not Found", "{\"ok\":false,\"error\":\"no such session\"}"},
      {resident.Get("/term/read?id=" + id + "&since=99999999"), "200 OK", "{\"ok\":true,\"len\":"},
      {resident.Get("/term/close?id=t999"), "200 OK", "{\"ok\":true}"},
      {resident.Get("/term/share?bot=b1"), "400 Bad Request", "{\"ok\":false,\"error\":\"terminal id and bot required\"}"},
      {resident.Get("/term/share?id=t999&bot=b1"), "400 Bad Request", "{\"ok\":false,\"error\":\"no such terminal\"}"},
      {resident.Get("/term/share?id=" + id + "&bot=b1"), "400 Bad Request",
       "{\"ok\":false,\"error\":\"selected bot is not connected\"}"},
  };
  for (const auto& c : kAnswers) {
    EXPECT_EQ(c.answer.status, c.status) << c.body;
    EXPECT_EQ(c.answer.body.substr(0, c.body.size()), c.body);
  }
  EXPECT_NE(kAnswers[5].answer.body.find(",\"alive\":true,\"data\":\"\"}"), std::string::npos);
  EXPECT_NE(kAnswers[5].answer.head.find("application/json; charset=utf-8"), std::string::npos);
  EXPECT_NE(resident.OutputWith(id, "42\\r\\n").find("42\\r\\n"), std::string::npos);
  EXPECT_NE(resident.Get("/term/list").body.find("{\"id\":\"" + id + "\",\"cmd\":\"bash --norc --noprofile\",\"alive\":true}"),
            std::string::npos);
}

// A session opens in the folder the caller sent (X-Mrw-Cwd), not the
// resident's; a folder that is gone or no folder is refused with why, and
// nothing is opened.
TEST(TerminalRoutes, OpenStartsInTheCallersFolder) {
  Resident resident;
  const std::string work = std::filesystem::canonical(resident.world().work()).string();
  const std::string sub = work + "/sub dir";
  std::filesystem::create_directory(sub);
  std::ofstream(work + "/plain.txt") << "x";
  const auto open = [&](const std::string& folder) {
    return Request(resident.port(), "POST", "/term/open", "X-Mrw-Cwd: " + EncodeCallerFolder(folder) + "\r\n",
                   "pwd");
  };
  const std::string id = IdOf(open(sub));
  ASSERT_FALSE(id.empty());
  EXPECT_NE(resident.OutputWith(id, "ended").find(sub + "\\r\\n"), std::string::npos);
  const struct {
    std::string folder, error;
  } kRefused[] = {{work + "/gone", "the folder " + work + "/gone no longer exists"},
                  {work + "/plain.txt", "the folder " + work + "/plain.txt is not a folder"},
                  {"sub", "the folder sub is not an absolute path"}};
  for (const auto& c : kRefused) {
    const Answer answer = open(c.folder);
    EXPECT_EQ(answer.status, "400 Bad Request") << c.folder;
    EXPECT_EQ(answer.body, "{\"ok\":false,\"error\":\"" + c.error + "; cd to a folder and try again\"}");
  }
  const std::string list = resident.Get("/term/list").body;
  EXPECT_EQ(list.find("\"id\":", list.find("\"id\":") + 1), std::string::npos) << list;
}

// Outside peers reach no terminal route, the list included; a web page in
// the user's browser cannot open one either.
TEST(TerminalRoutes, OnlyTheLocalUserReachesTerminals) {
  Resident resident;
  for (const char* target : {"/term/open?cmd=touch+x", "/term/share?id=t1&bot=b", "/term/send?id=t1&data=x",
                             "/term/resize?id=t1", "/term/read?id=t1", "/term/close?id=t1", "/term/list"}) {
    platform::Socket socket = platform::ConnectLoopback(resident.port(), 5000, "127.0.0.2");
    platform::SendAll(socket, std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string raw;
    char buffer[4096];
    long n;
    while ((n = platform::Receive(socket, buffer, sizeof buffer)) > 0) raw.append(buffer, static_cast<size_t>(n));
    Answer answer = testing_server::Parse(raw);
    EXPECT_EQ(answer.status, "403 Forbidden") << target;
    EXPECT_EQ(answer.body, "{\"ok\":false,\"error\":\"loopback only\"}") << target;
    EXPECT_EQ(resident.Get(target, "Origin: http://evil.example\r\n").status, "403 Forbidden") << target;
  }
  EXPECT_EQ(resident.Get("/term/list").body, "{\"ok\":true,\"sessions\":[]}");
}

// POST /shutdown ends every terminal and reaps its programs first, a
// background job of an interactive shell included.
TEST(TerminalRoutes, ShutdownLeavesNoProgramOfATerminal) {
  Resident resident;
  std::string id = IdOf(resident.Post("/term/open", "bash --norc --noprofile -i"));
  ASSERT_FALSE(id.empty());
  resident.Post("/term/send?id=" + id, "sleep 1000 &");
  resident.Post("/term/send?id=" + id, "echo SID=$(ps -o sid= -p $$ | tr -d ' ')=");
  std::string out;
  size_t at = std::string::npos;
  for (int i = 0; i < 1500 && at == std::string::npos; ++i) {
    out = resident.Get("/term/read?id=" + id + "&since=0").body;
    for (at = out.find("SID="); at != std::string::npos && !std::isdigit(static_cast<unsigned char>(out[at + 4]));)
      at = out.find("SID=", at + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(at, std::string::npos) << out;
  int sid = std::atoi(out.c_str() + at + 4);
  ASSERT_TRUE(platform::SessionAlive(sid));
  ASSERT_TRUE(testing_mw::StopResident(resident.port(), resident.world().conf()));
  EXPECT_FALSE(platform::SessionAlive(sid));
}

// Every process with the session id, zombies included.
std::string ProcessesOfSession(int sid) {
  std::string out;
  FILE* pipe = popen(("ps -eo sid=,pid=,stat=,comm= | awk '$1==" + std::to_string(sid) + "'").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// kill -9 of the shell orphans its job, which the resident adopts: the
// job is ended and reaped with the session, not left as a zombie.
TEST(TerminalRoutes, AKilledShellLeavesNoProcessNorZombie) {
  Resident resident;
  std::string id = IdOf(resident.Post("/term/open", "sleep 1000 & echo SID=$$=; wait"));
  ASSERT_FALSE(id.empty());
  std::string out = resident.OutputWith(id, "SID=");
  size_t at = out.find("SID=");
  ASSERT_NE(at, std::string::npos) << out;
  int sid = std::atoi(out.c_str() + at + 4);
  ASSERT_GT(sid, 1);
  kill(sid, SIGKILL);
  EXPECT_NE(resident.OutputWith(id, "exit 137]").find("[session ended, exit 137]"), std::string::npos);
  std::string left;
  for (int i = 0; i < 600; ++i) {
    left = ProcessesOfSession(sid);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(left, "");
}

// tmux plays the person at the keyboard of mw mterm.
class Tmux {
 public:
  explicit Tmux(std::string socket) : socket_(std::move(socket)) {}
  ~Tmux() { Run("kill-server"); }
  std::string Run(const std::string& args) const {
    std::string out;
    FILE* pipe = popen(("tmux -L " + socket_ + " " + args + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
  }
  // Starts the command in a new session; the window stays after the
  // command so its last screen can be read. The session before it ends only
  // once the new one is made: a server left with no session exits, and a
  // session asked of a server on its way out goes with it.
  void Start(const std::string& command) {
    const std::string previous = session_;
    session_ = "s" + std::to_string(++started_);
    Run("new-session -d -x 120 -y 40 -s " + session_ + " '" + command + "; sleep 60'");
    if (!previous.empty()) Run("kill-session -t " + previous);
  }
  void Type(const std::string& line) const {
    Run("send-keys -t " + session_ + " -l '" + line + "'"), Run("send-keys -t " + session_ + " Enter");
  }
  std::string Screen() const { return Run("capture-pane -p -J -S -200 -t " + session_); }
  // The screen once it holds the text (whatever it holds after 30 s).
  std::string ScreenWith(const std::string& text) const {
    std::string screen;
    for (int i = 0; i < 600; ++i) {
      screen = Screen();
      if (screen.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return screen;
  }

 private:
  std::string socket_;
  std::string session_;
  int started_ = 0;
};

TEST(MtermClient, AttachDetachReattachCloseAndRun) {
  if (system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
  Resident resident;
  Tmux tmux("mwtest" + std::to_string(getpid()));
  std::string mw = std::string(MW_BINARY) + " --port " + std::to_string(resident.port()) + " --conf " +
                   resident.world().conf() + " mterm";
  tmux.Start(mw + " run bash --norc --noprofile");
  EXPECT_NE(tmux.ScreenWith("attached").find("[mterm t1 attached"), std::string::npos);
  tmux.Type("echo $((6*7))");
  EXPECT_NE(tmux.ScreenWith("\n42").find("\n42"), std::string::npos);
  tmux.Type("::detach");
  EXPECT_NE(tmux.ScreenWith("detached").find("[detached \xe2\x80\x94 t1 still running; reattach: mw mterm t1]"),
            std::string::npos);

  testing_mw::MwRun list = resident.world().Run(resident.port(), {"mterm", "list"});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_NE(list.out.find("{\"id\":\"t1\",\"cmd\":\"bash --norc --noprofile\",\"alive\":true}"), std::string::npos);

  tmux.Start(mw + " t1");
  std::string screen = tmux.ScreenWith("\n42");  // the kept output comes first
  EXPECT_NE(screen.find("echo $((6*7))"), std::string::npos) << screen;
  tmux.Type("::close");
  EXPECT_NE(tmux.ScreenWith("[closed t1]").find("[closed t1]"), std::string::npos);
  // The close takes the session off the list before it is answered.
  EXPECT_EQ(resident.Get("/term/list").body, "{\"ok\":true,\"sessions\":[]}");

  // Typed in another folder than the resident's, the session starts there;
  // typed in a folder that is gone, it says so and opens nothing.
  const std::string elsewhere = std::filesystem::canonical(resident.world().work()).string() + "/elsewhere";
  std::filesystem::create_directory(elsewhere);
  tmux.Start("cd \"" + elsewhere + "\" && " + mw + " run pwd");
  screen = tmux.ScreenWith("[session ended]");
  EXPECT_NE(screen.find("\n" + elsewhere + "\n"), std::string::npos) << screen;
  const testing_mw::MwRun gone = resident.world().RunArgs(
      {"/bin/bash", "-c", "mkdir gone && cd gone && rmdir ../gone && exec " + mw + " run pwd"},
      testing_mw::Input::kTerminal);
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_EQ(gone.err, "mterm: the current folder no longer exists; cd to a folder and try again\n");

  tmux.Start("cd " + resident.world().work() + " && touch listed-file && " + mw + " run ls");
  screen = tmux.ScreenWith("[session ended]");
  EXPECT_NE(screen.find("listed-file"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[session ended]"), std::string::npos) << screen;

  testing_mw::MwRun unknown = resident.world().Run(resident.port(), {"mterm", "t999"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err, "mterm: no such session t999 (mw mterm list)\n");

  // The client may print "[session ended]" a moment before the resident
  // has marked the session ended, and an ended session stays listed for a
  // grace of seconds: wait for the list to empty (a loaded machine may take
  // longer), so the list below is a settled one.
  const auto listSettles = [&](const std::function<bool(const std::string&)>& settled) {
    for (int i = 0; i < 3000; ++i) {
      if (settled(resident.Get("/term/list").body)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  EXPECT_TRUE(listSettles([](const std::string& list) { return list == "{\"ok\":true,\"sessions\":[]}"; }))
      << resident.Get("/term/list").body;

  // --help (status 0), words it does not know and an attachment without a
  // terminal (status 2): the usage or the reason, and no session is opened.
  const std::string before = resident.Get("/term/list").body;
  struct Case {
    std::vector<std::string> words;
    std::string out, errStart;
    int status;
  } cases[] = {
      {{"mterm", "--help"}, "usage: mw mterm", "", 0},
      {{"mterm", "kill", "t1"}, "", "usage: mw mterm", 2},
      {{"mterm", "close"}, "", "usage: mw mterm", 2},
      {{"mterm", "list", "x"}, "", "usage: mw mterm", 2},
      {{"mterm"}, "", "mterm: standard input is not a terminal", 2},
      {{"mterm", "run", "bash"}, "", "mterm: standard input is not a terminal", 2},
  };
  for (const Case& c : cases) {
    testing_mw::MwRun run = resident.world().Run(resident.port(), c.words);
    EXPECT_EQ(run.exitCode, c.status) << c.words[1];
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
    EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << run.err;
  }
  EXPECT_EQ(resident.Get("/term/list").body, before);

  // close ends a session that runs; an id that names none is an error.
  tmux.Start(mw + " run bash --norc --noprofile");
  EXPECT_NE(tmux.ScreenWith("attached").find("attached"), std::string::npos);
  tmux.Type("::detach");
  EXPECT_NE(tmux.ScreenWith("detached").find("detached"), std::string::npos);
  // The list may still hold the ended "run ls" session for a moment: the
  // session to close is the live bash.
  std::smatch found;
  const std::string sessions = resident.Get("/term/list").body;
  ASSERT_TRUE(std::regex_search(sessions, found,
                                std::regex("\"id\":\"(t[0-9]+)\",\"cmd\":\"bash --norc --noprofile\",\"alive\":true")))
      << sessions;
  const std::string id = found[1];
  testing_mw::MwRun closed = resident.world().Run(resident.port(), {"mterm", "close", id});
  EXPECT_EQ(closed.exitCode, 0) << closed.err;
  EXPECT_EQ(closed.out, "OK: closed " + id + "\n");
  EXPECT_TRUE(listSettles([&](const std::string& list) {
    return list.find("\"id\":\"" + id + "\",\"cmd\":\"bash --norc --noprofile\",\"alive\":true") == std::string::npos;
  })) << resident.Get("/term/list").body;
  testing_mw::MwRun again = resident.world().Run(resident.port(), {"mterm", "close", id});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "mterm: no such session " + id + " (mw mterm list)\n");
}

}  // namespace
