// The two console chat clients. In process: how pushed messages and lines
// are shown (control bytes never reach the terminal), and what typed lines
// send. Through the real mw: remotebot against a scripted WebSocket peer
// (masked frames, a pong, bytes that ride with the upgrade answer, the close
// with 1000), remotebot with nothing on the port, and collab against nc -l.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../server/test_server.h"
#include "chat/ws_client_frame.h"
#include "cli/collab.h"
#include "cli/remotebot.h"
#include "interactive_child.h"
#include "mw_process.h"
#include "named_resident.h"
#include "platform/net.h"

using testing_mw::InteractiveChild;
using testing_mw::MwWorld;

namespace {

std::vector<std::string> Rendered(const std::vector<std::string>& messages) {
  std::vector<std::string> lines;
  RemoteBotRenderer renderer([&](const std::string& line) { lines.push_back(line); });
  for (const std::string& message : messages) renderer.Render(message);
  return lines;
}

std::string Msg(const std::string& kind, const std::string& from, const std::string& text) {
  return "{\"type\":\"msg\",\"msg\":{\"seq\":3,\"ts\":1,\"kind\":\"" + kind + "\",\"from\":\"" + from +
         "\",\"text\":\"" + text + "\"}}";
}

TEST(RemoteBotClient, PushedMessagesAsTheUserSeesThem) {
  const struct {
    std::string message;
    std::vector<std::string> lines;
  } cases[] = {
      {Msg("chat", "ann", "hi"), {"#general ann: hi"}},
      {Msg("dm", "ann", "hi"), {"[dm ann] hi"}},
      {Msg("interp", "interp", "OK: two\\nlines"), {"< OK: two", "lines >"}},
      {Msg("sys", "server", "up"), {"* up"}},
      {Msg("join", "ann", "ann joined"), {"- ann joined"}},
      {Msg("leave", "ann", "ann left"), {"- ann left"}},
      {Msg("task", "bob", "x"), {"bob: x"}},
      {"{\"type\":\"error\",\"error\":\"name taken\"}", {"! name taken"}},
      {"{\"type\":\"draft\",\"text\":\"x\"}", {}},
      {"{\"text\":\"no type\"}", {}},
      // Escapes decode; a surrogate pair is one character; a lone one U+FFFD.
      {Msg("chat", "ann", "say \\\"caf\\u00e9\\\" \\ud83d\\ude00 \\ud83d!"),
       {"#general ann: say \"caf\xC3\xA9\" \xF0\x9F\x98\x80 \xEF\xBF\xBD!"}},
      // Control bytes from a peer never reach the terminal; TAB does.
      {Msg("chat", "ann", "\\u001b]0;owned\\u0007\\tx\\r\\u009b2J\\u007f"), {"#general ann: ?]0;owned?\tx??2J?"}},
      {Msg("chat", "a\\u001bb", "raw \x1b[31m bytes \xff"), {"#general a?b: raw ?[31m bytes \xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Rendered({c.message}), c.lines) << c.message;
}

TEST(RemoteBotClient, JoinedAndRosterAreRecordedNotPrinted) {
  std::vector<std::string> lines;
  RemoteBotRenderer renderer([&](const std::string& line) { lines.push_back(line); });
  EXPECT_FALSE(renderer.Joined());
  renderer.Render("{\"type\":\"joined\",\"name\":\"scout-2\",\"channel\":\"general\"}");
  EXPECT_TRUE(renderer.Joined());
  EXPECT_EQ(renderer.JoinedName(), "scout-2");
  renderer.PrintRoster();
  renderer.Render("{\"type\":\"roster\",\"channel\":\"general\",\"users\":[\"a\",\"b\"],\"detail\":[]}");
  renderer.PrintRoster();
  renderer.Render("{\"type\":\"roster\",\"users\":[]}");
  renderer.PrintRoster();
  EXPECT_EQ(lines, (std::vector<std::string>{"roster: (none)", "roster: a, b", "roster: (none)"}));
}

TEST(RemoteBotClient, TypedLinesAndWhatTheySend) {
  const struct {
    const char* line;
    const char* payload;
    bool usage;
  } cases[] = {
      {".dm bob hi there", "dm\nbob\nhi there", false}, {".dm bob\thi", "dm\nbob\nhi", false},
      {".dm bob", "", true},                            {".say hi", "msg\nhi", false},
      {"hi", "msg\nhi", false},                         {">fs:read a.txt", "msg\n>fs:read a.txt", false},
      {".say", "msg\n.say", false},                     {"", "", false},
  };
  for (const auto& c : cases) {
    bool usage = false;
    EXPECT_EQ(RemoteBotPayload(c.line, &usage), c.payload) << c.line;
    EXPECT_EQ(usage, c.usage) << c.line;
  }
}

TEST(CollabClient, PushedLinesAsTheUserSeesThem) {
  std::vector<std::string> lines;
  auto sink = [&](const std::string& line) { lines.push_back(line); };
  std::string buffer = "debug\tx=1\nchat\thi\r\na\tb\tc\nplain line\n\n\r\nesc\t\x1b[2Jgone\x07\nhalf";
  CollabPrintLines(buffer, sink);
  EXPECT_EQ(buffer, "half") << "a line without its line feed waits";
  buffer += "-done\n";
  CollabPrintLines(buffer, sink);
  EXPECT_EQ(lines, (std::vector<std::string>{"< x=1 >", "hi", "b\tc", "plain line", "?[2Jgone?", "half-done"}));
  EXPECT_TRUE(buffer.empty());
}

// A bridge that never ends its line must not grow the client without end:
// the line comes out in bounded pieces, cut between characters.
TEST(CollabClient, NeverEndingLineStaysBounded) {
  std::vector<std::string> lines;
  auto sink = [&](const std::string& line) { lines.push_back(line); };
  std::string buffer;
  const std::string chunk = std::string(4095, 'a') + "\xC3\xA9";  // the 2-byte character straddles chunk ends
  std::size_t fed = 0;
  for (int i = 0; i < 200; ++i) {
    buffer += chunk;
    fed += chunk.size();
    CollabPrintLines(buffer, sink);
    ASSERT_LE(buffer.size(), kCollabLineLimit);
  }
  buffer += "\n";
  CollabPrintLines(buffer, sink);
  EXPECT_TRUE(buffer.empty());
  std::size_t printed = 0;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), kCollabLineLimit);
    EXPECT_EQ(line.find("\xEF\xBF\xBD"), std::string::npos) << "a character was cut in two";
    printed += line.size();
  }
  EXPECT_EQ(printed, fed);
}

// A scripted resident's chat for one remotebot connection: the upgrade
// answer carries the "joined" and a roster in the same send; then a ping,
// a message split across two sends, two messages in one send; then every
// frame of the client is recorded until its close.
class ScriptedChat {
 public:
  ScriptedChat() : listener_(platform::BindListener(0, nullptr)) {
    platform::Listen(listener_, nullptr);
    port_ = platform::LocalPort(listener_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedChat() {
    platform::ShutdownBoth(listener_);
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  void Finish() { thread_.join(); }
  std::string head;
  std::vector<std::string> frames;  // "<opcode>:<payload>", "unmasked" when a frame was not
  bool unmasked = false;

 private:
  bool ReadFrame(std::string& out) {
    for (;;) {
      if (buffer_.size() >= 2 && (static_cast<unsigned char>(buffer_[1]) & 0x80) == 0) unmasked = true;
      std::uint8_t opcode = 0;
      std::string payload;
      if (DecodeWsFrame(buffer_, opcode, payload)) {
        out = std::to_string(opcode) + ":" + payload;
        return true;
      }
      char chunk[4096];
      const long n = platform::ReceiveWithin(socket_, chunk, sizeof chunk, 10000);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void Serve() {
    platform::AcceptedConnection accepted = platform::Accept(listener_);
    if (!accepted.socket.Valid()) return;
    socket_ = std::move(accepted.socket);
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const long n = platform::ReceiveWithin(socket_, chunk, sizeof chunk, 30000);
      if (n <= 0) return;
      head.append(chunk, static_cast<std::size_t>(n));
    }
    platform::SendAll(socket_, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" +
                                   EncodeWsFrame(kWsText, "{\"type\":\"roster\",\"users\":[\"operator\",\"scout\"]}") +
                                   EncodeWsFrame(kWsText, "{\"type\":\"joined\",\"name\":\"scout\"}"));
    std::string frame;
    if (!ReadFrame(frame)) return;
    frames.push_back(frame);  // the registration
    platform::SendAll(socket_, EncodeWsFrame(kWsPing, "p1"));
    if (!ReadFrame(frame)) return;
    frames.push_back(frame);  // the pong
    const std::string chat = EncodeWsFrame(kWsText, Msg("chat", "ann", "hi"));
    platform::SendAll(socket_, chat.substr(0, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform::SendAll(socket_, chat.substr(7) + EncodeWsFrame(kWsText, Msg("dm", "ann", "psst")) +
                                   EncodeWsFrame(kWsText, Msg("interp", "interp", "OK")));
    while (ReadFrame(frame)) {
      frames.push_back(frame);
      if (frame.rfind("8:", 0) == 0) break;
    }
  }
  platform::Socket listener_;
  platform::Socket socket_;
  std::uint16_t port_ = 0;
  std::string buffer_;
  std::thread thread_;
};

TEST(RemoteBotClient, ConversationWithAScriptedChat) {
  MwWorld world;
  ScriptedChat chat;
  // The chat of the resident of the data root remotebot names (its
  // default, below HOME).
  testing_client::NameAsResident(world.Environment("HOME") + "/.local/share/Marrowin", chat.port());
  InteractiveChild bot(world, {MW_BINARY, "remotebot", "--channel", "dev", "scout", "--port",
                               std::to_string(chat.port()), "extra"});
  ASSERT_TRUE(bot.WaitFor("< OK >")) << bot.out();
  EXPECT_TRUE(bot.WaitFor("-- remotebotnode scout -- you are now a live botnode on Marrowin.\n"
                          "  >command      run a command as you"))
      << bot.out();
  EXPECT_NE(bot.out().find("#general ann: hi\n[dm ann] psst\n< OK >\n"), std::string::npos) << bot.out();
  for (const char* line : {".who", "  .dm bob hi there", ".dm bob", ".say hello", ">fs:read a.txt", "", ".quit"})
    bot.Type(line);
  EXPECT_EQ(bot.Wait(10000), 0) << bot.err();
  chat.Finish();
  EXPECT_NE(bot.out().find("roster: operator, scout\nusage: .dm <who> <text>\n"), std::string::npos) << bot.out();
  EXPECT_EQ(chat.head.rfind("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(chat.port()) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ",
                            0),
            0u)
      << chat.head;
  EXPECT_EQ(chat.frames, (std::vector<std::string>{"1:register-bot\nscout", "10:p1", "1:dm\nbob\nhi there",
                                                   "1:msg\nhello", "1:msg\n>fs:read a.txt",
                                                   std::string("8:\x03\xE8", 4)}));
  EXPECT_FALSE(chat.unmasked) << "every client frame is masked";
}

TEST(RemoteBotClient, NothingOnThePortOrNoJoinedIsExitOne) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  testing_mw::MwRun run = world.RunArgs({MW_BINARY, "remotebot", "scout", "--port", std::to_string(port)});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "no Marrowin server on :" + std::to_string(port) + " - start it with mw gui\n");

  // The data root's resident that is no WebSocket server: refused upgrade.
  platform::Socket listener = platform::BindListener(0, nullptr);
  platform::Listen(listener, nullptr);
  testing_client::NameAsResident(world.Environment("HOME") + "/.local/share/Marrowin", platform::LocalPort(listener));
  std::thread http([&] {
    platform::AcceptedConnection c = platform::Accept(listener);
    platform::SendAll(c.socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    char sink[1024];
    platform::ReceiveWithin(c.socket, sink, sizeof sink, 2000);
  });
  run = world.RunArgs({MW_BINARY, "remotebot", "--port", std::to_string(platform::LocalPort(listener))});
  http.join();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "remotebot: server refused upgrade\n");
}

// Whether something listens on the loopback port (the kernel's table).
bool Listening(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X ", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && (local + " ").find(wanted) != std::string::npos) return true;
  }
  return false;
}

TEST(CollabClient, TalksToABridgeServedByNetcat) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  InteractiveChild bridge(world, {"/usr/bin/nc", "-N", "-l", "127.0.0.1", std::to_string(port)});
  for (int i = 0; i < 3000 && !Listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(Listening(port)) << "nc (netcat-openbsd) did not listen";
  InteractiveChild collab(world, {MW_BINARY, "collab", "127.0.0.1", std::to_string(port), "ann", "pw"});
  ASSERT_TRUE(bridge.WaitFor("HELLO ann pw\n"));
  ASSERT_TRUE(collab.WaitFor("-- collab -- connected to 127.0.0.1:" + std::to_string(port) +
                             " as ann. persistent push socket open.\n  >command     run a control/debug command"));
  for (const char* line : {"  .say hello", ".say", "", ".quit ", ">fsstat:paths"}) collab.Type(line);
  ASSERT_TRUE(bridge.WaitFor(">fsstat:paths\n"));
  EXPECT_EQ(bridge.out(), "HELLO ann pw\nhello\n.say\n.quit \n>fsstat:paths\n");
  bridge.Type("debug\tx=1");
  bridge.Type("chat\thi\r");
  bridge.Type("\x1b]0;title\x07");
  ASSERT_TRUE(collab.WaitFor("?]0;title?\n")) << collab.out();
  EXPECT_NE(collab.out().find("< x=1 >\nhi\n?]0;title?\n"), std::string::npos) << collab.out();
  bridge.Write("chat\tlast words");  // no line feed before the close
  bridge.CloseInput();  // nc -N ends the connection when its input ends
  ASSERT_TRUE(collab.WaitFor("-- collab -- connection closed by peer\n")) << collab.out();
  EXPECT_NE(collab.out().find("?]0;title?\nlast words\n-- collab -- connection closed"), std::string::npos)
      << collab.out();
  collab.CloseInput();
  EXPECT_EQ(collab.Wait(10000), 0);
}

TEST(CollabClient, SetupFailuresAreExitOne) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  testing_mw::MwRun run = world.RunArgs({MW_BINARY, "collab", "127.0.0.1", std::to_string(port), "ann", "pw"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "collab: cannot connect to 127.0.0.1:" + std::to_string(port) +
                         " (err=111) \xE2\x80\x94 is the bridge bot spawned?\n");
  run = world.RunArgs({MW_BINARY, "collab", "no-such-host.invalid", "1", "ann", "pw"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "collab: cannot resolve host 'no-such-host.invalid'\n");
  // Empty piped input: every prompt takes its default (port 9444).
  run = world.RunArgs({MW_BINARY, "collab"}, testing_mw::Input::kText, "");
  EXPECT_EQ(run.err.rfind("server host: port [9444]: user: pass: ", 0), 0u) << run.err;
}

}  // namespace
