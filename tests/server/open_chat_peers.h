// A real resident ("mw boot") whose chat is open to the network, with a
// chat password, and WebSocket peers of it from loopback or from outside:
// with MW_TEST_NARROW_LOOPBACK=1, connections from 127.0.0.2 and up stand
// for peers elsewhere.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../cli/mw_process.h"
#include "chat/ws_frame.h"
#include "test_server.h"
#include "ws_client.h"

namespace open_chat {
using testing_mw::MwWorld;
using ws_test::ClientFrame;
using ws_test::HandshakeRequest;


inline constexpr const char* kPassword = "open-sesame";

// What an outside peer's join is told for a name that someone holds,
// whatever holds it.
inline constexpr const char* kNotAvailableFrame =
    "{\"type\":\"error\",\"error\":\"ERROR: name not available: choose another\"}";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A resident child of the test; what it writes to standard error is kept.
class Resident {
 public:
  struct Options {
    bool password = true;
    std::string settings;  // <conf>/config/Marrowin.cfg
    std::vector<std::pair<std::string, std::string>> files;  // (path under <conf>/.Marrowin, bytes)
  };
  explicit Resident(Options options) : port_(testing_server::FreePort()) {
    world_.AddEnvironment("MW_TEST_NARROW_LOOPBACK=1");
    mkdir((world_.conf() + "/.Marrowin").c_str(), 0700);
    mkdir((world_.conf() + "/.Marrowin/config").c_str(), 0700);
    mkdir((world_.conf() + "/.Marrowin/bots").c_str(), 0700);
    if (options.password) {
      const std::string path = world_.conf() + "/.Marrowin/config/chat.pw";
      std::ofstream(path) << kPassword << "\n";
      chmod(path.c_str(), 0600);
    }
    if (!options.settings.empty()) {
      mkdir((world_.conf() + "/config").c_str(), 0700);
      std::ofstream(world_.conf() + "/config/Marrowin.cfg") << options.settings;
    }
    for (const auto& [relative, bytes] : options.files) {
      const std::filesystem::path path = world_.conf() + "/.Marrowin/" + relative;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << bytes;
    }
    errPath_ = world_.run() + "/resident.err";
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = world_.Start(world_.Args(port_, {"boot"}), dup(devNull), err, devNull);
    close(devNull);
    for (int i = 0; i < 1200 && !Healthy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Resident() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }
  const testing_mw::MwWorld& world() const { return world_; }
  std::string Log() const { return ReadFile(errPath_); }

  bool Healthy() const { return Get("/health").status == "200 OK"; }
  testing_server::Answer Get(const std::string& target) const {
    return testing_server::Parse(testing_server::RawExchange(port_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  testing_server::Answer Post(const std::string& target, const std::string& body) const {
    return testing_server::Request(port_, "POST", target, "", body);
  }

  std::uint64_t Rss() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
  }

 private:
  testing_mw::MwWorld world_;
  std::uint16_t port_;
  std::string errPath_;
  pid_t pid_ = -1;
};

// A WebSocket chat peer, from loopback or from the given outside address.
class Peer {
 public:
  // path: "/chat", or "/ui/events" for a page following the event stream.
  Peer(std::uint16_t port, const std::string& from = "", const std::string& headers = "",
       const std::string& path = "/chat")
      : client_(port, ws_test::HandshakeRequest(headers, path), "", from) {
    upgraded_ = client_.ReadHead().rfind("HTTP/1.1 101", 0) == 0;
  }
  bool upgraded() const { return upgraded_; }
  void Say(const std::string& message) { client_.Send(ws_test::ClientFrame(kWsText, message)); }
  bool SendRaw(const std::string& bytes) { return client_.Send(bytes); }
  // The payload of the first frame holding `part`; "" when the connection
  // ends or stays silent for 5 s first. Frames passed over are kept.
  std::string WaitFor(const std::string& part) {
    for (;;) {
      ws_test::Frame frame = client_.Read();
      if (frame.opcode == -1) return std::string();
      seen_.push_back(frame.payload);
      if (Contains(frame.payload, part)) return frame.payload;
    }
  }
  // Joins and returns the first answer to it: "joined" or an error.
  std::string Join(const std::string& name, const std::string& channel, const std::string& key,
                   const std::string& password = "") {
    Say("join\n" + name + "\n" + channel + "\n" + key + (password.empty() ? "" : "\n" + password));
    for (;;) {
      std::string frame = WaitFor("\"type\":\"");
      if (frame.empty() || Contains(frame, "\"type\":\"joined\"") || Contains(frame, "\"type\":\"error\""))
        return frame;
    }
  }
  bool Saw(const std::string& part) const {
    for (const std::string& frame : seen_)
      if (Contains(frame, part)) return true;
    return false;
  }
  bool ClosedWithin(int timeoutMs) { return client_.ClosedWithin(timeoutMs); }

 private:
  ws_test::Client client_;
  bool upgraded_ = false;
  std::vector<std::string> seen_;
};

}  // namespace open_chat
