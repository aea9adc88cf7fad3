// The shared sender behind every WebSocket client: connections cost the
// resident their reader thread alone, frames keep their order through full
// sockets, a queue is flushed when its client ends, and a peer that stops
// reading is cut off after the stall time while others keep receiving.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../cli/mw_process.h"
#include "../server/test_server.h"
#include "../server/ws_client.h"
#include "chat/chat_client.h"
#include "chat/ws_frame.h"
#include "platform/net.h"
#include "support/chat_mutex.h"

namespace {

using Clock = std::chrono::steady_clock;

// A ChatClient on the server end of a loopback connection made in the test
// process, and a reader of the other end.
class ClientPair {
 public:
  ClientPair() {
    platform::Socket listener = platform::BindListener(0, nullptr);
    platform::Listen(listener, nullptr);
    peer_ = platform::ConnectLoopback(platform::LocalPort(listener), 5000);
    server_ = platform::Accept(listener).socket;
    std::lock_guard<std::mutex> lock(ChatMutex);
    client_ = std::make_unique<ChatClient>(server_, true);
  }
  ~ClientPair() {
    platform::ShutdownBoth(server_);
    client_.reset();
  }
  ChatClient& client() { return *client_; }
  bool Push(const std::string& payload) {
    std::lock_guard<std::mutex> lock(ChatMutex);
    return client_->Push(Event::kChatRecord, EncodeWsFrame(kWsText, payload));
  }
  // Ends the client as a connection does (its queue flushed), then closes
  // the server end.
  void EndClient() {
    client_.reset();
    server_.Close();
  }

  // The next frame's payload within timeoutMs; "<end>" when the connection
  // ended, "<none>" when nothing came. A frame that must come gets a minute.
  std::string Next(int timeoutMs = 60000) {
    for (;;) {
      ws_test::Frame frame;
      if (ws_test::TakeServerFrame(buffer_, frame)) return frame.payload;
      char chunk[65536];
      long n = platform::ReceiveWithin(peer_, chunk, sizeof chunk, timeoutMs);
      if (n == platform::kTimedOut) return "<none>";
      if (n <= 0) return "<end>";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  platform::Socket peer_;
  platform::Socket server_;
  std::unique_ptr<ChatClient> client_;
  std::string buffer_;
};

// Frame i of a burst: its number, then filler of a size that cycles from a
// few bytes to more than a socket buffer takes at once.
std::string BurstFrame(int i) {
  static const std::size_t sizes[] = {3, 125, 126, 65535, 65536, 300000, 17};
  std::string payload = std::to_string(i) + ":";
  payload.append(sizes[i % 7], static_cast<char>('a' + i % 26));
  return payload;
}

TEST(WsSender, BurstsKeepTheirOrderPerClientThroughFullSockets) {
  ClientPair a, b;
  constexpr int kFrames = 70;  // about 4 MB each, within the outbound limit
  // Both peers start reading late, so the sockets fill and frames go out in
  // pieces, taking turns with the other client's.
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(a.Push(BurstFrame(i)));
    ASSERT_TRUE(b.Push(BurstFrame(i)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::thread readB([&] {
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(b.Next(), BurstFrame(i)) << i;
  });
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(a.Next(), BurstFrame(i)) << i;
  readB.join();
  EXPECT_EQ(a.Next(200), "<none>");
  EXPECT_FALSE(a.client().CutOff());
}

TEST(WsSender, AnEndingClientSendsWhatIsQueuedFirst) {
  ClientPair pair;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pair.Push(BurstFrame(i)));
  ASSERT_TRUE(pair.Push(std::string("last")));
  // The reader starts after the client began to end: the end waits for the
  // queue, then the connection closes.
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(pair.Next(), BurstFrame(i)) << i;
    EXPECT_EQ(pair.Next(), "last");
    EXPECT_EQ(pair.Next(), "<end>");
  });
  pair.EndClient();
  reader.join();
}

TEST(WsSender, APeerThatStopsReadingIsCutOffAfterTheStallWhileOthersReceive) {
  ClientPair reader, stalled;
  // More than the socket buffers hold, less than the outbound limit: only
  // the stall time can end this client.
  const std::string big(256 * 1024, 's');
  // Timed from before the first push, which starts the stall's clock: a
  // test thread held up between the pushes and its clock read must not make
  // the stall look short.
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(stalled.Push(big));
  int sent = 0;
  while (!stalled.client().CutOff() && Clock::now() - start < std::chrono::milliseconds(kSendStallMs + 30000)) {
    // Every frame to the reading client arrives meanwhile, well within the
    // stall it would wait out if the stalled client held the sender.
    ASSERT_TRUE(reader.Push("tick " + std::to_string(sent)));
    ASSERT_EQ(reader.Next(kSendStallMs / 2), "tick " + std::to_string(sent));
    ++sent;
    if (Clock::now() - start < std::chrono::milliseconds(kSendStallMs / 2)) {
      EXPECT_FALSE(stalled.client().CutOff());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(stalled.client().CutOff());
  EXPECT_FALSE(stalled.Push("after"));
  EXPECT_FALSE(reader.client().CutOff());
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kSendStallMs - 200));
}

// Names of a process's threads, by /proc (one per thread).
std::vector<std::string> ThreadNames(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  std::vector<std::string> names;
  DIR* tasks = opendir(folder.c_str());
  if (tasks == nullptr) return names;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::string name;
    if (FILE* comm = std::fopen((folder + "/" + entry->d_name + "/comm").c_str(), "re")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, comm) != nullptr) name = line;
      std::fclose(comm);
    }
    names.push_back(name.empty() || name.back() != '\n' ? name : name.substr(0, name.size() - 1));
  }
  closedir(tasks);
  return names;
}

// The resident's threads once their number holds for a moment: start-up
// and the requests just answered start threads of their own that end soon
// after, and a reading among them counts them.
std::vector<std::string> SettledThreads(pid_t pid) {
  std::vector<std::string> last = ThreadNames(pid);
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> now = ThreadNames(pid);
    if (now.size() == last.size()) return now;
    last = std::move(now);
  }
  return last;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

TEST(WsSender, ConnectedClientsCostTheResidentOneThreadEach) {
  testing_mw::MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = world.Start(world.Args(port, {"boot"}), dup(devNull), dup(devNull), devNull);
  close(devNull);
  ASSERT_GT(pid, 0);
  testing_mw::ResidentGuard guard(port, world.conf());
  for (int i = 0; i < 1200 && ProbeResident(port) != kProbeSameVersion; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(ProbeResident(port), kProbeSameVersion);

  constexpr int kClients = 16;
  const std::vector<std::string> before = SettledThreads(pid);
  std::vector<std::unique_ptr<ws_test::Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    const std::string name = "sender" + std::to_string(i);
    clients.push_back(std::make_unique<ws_test::Client>(port, ws_test::HandshakeRequest(),
                                                        ws_test::ClientFrame(kWsText, "join\n" + name + "\n" + name)));
    ASSERT_EQ(clients.back()->ReadHead().rfind("HTTP/1.1 101", 0), 0u);
    // Joined, the join record, the roster and the greeting.
    for (int frame = 0; frame < 4; ++frame) ASSERT_EQ(clients.back()->Read().opcode, kWsText) << name;
  }
  const std::vector<std::string> after = SettledThreads(pid);
  // A reader each, at most; the shared sender starts with the first client.
  EXPECT_LE(static_cast<int>(after.size()) - static_cast<int>(before.size()), kClients + 1)
      << Joined(before) << " -> " << Joined(after);

  // The close answer still goes out through the shared sender.
  for (auto& client : clients) {
    client->Send(ws_test::ClientFrame(kWsClose, std::string("\x03\xe8", 2)));
    ws_test::Frame close = client->Read();
    while (close.opcode == kWsText) close = client->Read();  // others' leave records
    EXPECT_EQ(close.opcode, kWsClose);
    EXPECT_EQ(close.payload, std::string("\x03\xe8", 2));
    EXPECT_TRUE(client->Ended());
  }
  EXPECT_TRUE(testing_mw::StopResident(port, world.conf()));
  waitpid(pid, nullptr, 0);
}

}  // namespace
