// A program of this account or of another one (nobody) listening on a
// loopback port that answers GET /health as a resident of this version and
// anything else with a reply of its own, writing down every request it
// gets: it plays the stranger that holds a resident's port or one of its
// addresses. Needs /usr/bin/python3 (and root to play another account).
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/process_scan.h"
#include "../platform/temp_folder.h"

extern char** environ;

namespace testing_mw {

// A program on the port that answers GET /health as a resident of this
// version and anything else with a reply of its own, and writes every
// request it receives (head and body) to its log. Run as this account, or
// as nobody through setpriv.
inline constexpr char kImpostorScript[] = R"(import socket, sys, os
port, folder, address = int(sys.argv[1]), sys.argv[2], sys.argv[3]
log = open(os.path.join(folder, 'log'), 'ab', buffering=0)
s = socket.socket(socket.AF_INET6 if ':' in address else socket.AF_INET)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
if ':' in address:
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
s.bind((address, port))
s.listen(16)
open(os.path.join(folder, 'ready'), 'w').close()
while True:
    c, _ = s.accept()
    c.settimeout(3)
    data = b''
    try:
        while b'\r\n\r\n' not in data:
            piece = c.recv(65536)
            if not piece:
                break
            data += piece
        head, _, body = data.partition(b'\r\n\r\n')
        length = 0
        for line in head.split(b'\r\n'):
            if line.lower().startswith(b'content-length:'):
                length = int(line.split(b':')[1])
        while len(body) < length:
            piece = c.recv(65536)
            if not piece:
                break
            body += piece
        data = head + b'\r\n\r\n' + body
    except Exception:
        pass
    log.write(data + b'\n----\n')
    if data.startswith(b'GET /health'):
        answer = b'{"ok":true,"app":"Marrowin","version":"1.0.11"}'
    else:
        answer = b'{"ok":true,"bot":"cli","out":"taken"}'
    try:
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n'
                  b'Connection: close\r\n\r\n' % len(answer) + answer)
    except Exception:
        pass
    c.close()
)";

class Impostor {
 public:
  // On 127.0.0.1, or on another loopback address ("::1": IPv6 only).
  Impostor(std::uint16_t port, bool asNobody, const std::string& address = "127.0.0.1") {
    ::chmod(folder_.path().c_str(), 0777);
    const std::string script = folder_ / "impostor.py";
    std::ofstream(script) << kImpostorScript;
    ::chmod(script.c_str(), 0644);
    std::vector<std::string> args = {"/usr/bin/python3", script, std::to_string(port), folder_.path(), address};
    if (asNobody) args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Impostor() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Impostor(const Impostor&) = delete;
  Impostor& operator=(const Impostor&) = delete;

  bool Ready() const {
    return pid_ > 0 && testing_proc::Eventually([&] { return ::access((folder_ / "ready").c_str(), F_OK) == 0; },
                                                std::chrono::seconds(60));
  }
  pid_t pid() const { return pid_; }
  std::string Received() const {
    std::ifstream in(folder_ / "log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  testing_files::TempFolder folder_;
  pid_t pid_ = -1;
};

// Every connection in the log carried a health probe or nothing at all (a
// client that refused the holder closed it unused), and none a token or
// the secret text.
inline void ExpectOnlyProbes(const std::string& received, const std::string& what) {
  EXPECT_EQ(received.find("X-Mrw-Control"), std::string::npos) << what << ":\n" << received;
  EXPECT_EQ(received.find("confidential"), std::string::npos) << what << ":\n" << received;
  int probes = 0;
  for (std::size_t at = 0, end; (end = received.find("\n----\n", at)) != std::string::npos; at = end + 6) {
    const std::string request = received.substr(at, end - at);
    if (request == "\r\n\r\n") continue;
    EXPECT_EQ(request.rfind("GET /health HTTP/1.1\r\n", 0), 0u) << what << ":\n" << request;
    ++probes;
  }
  EXPECT_GT(probes, 0) << what << ": the clients asked nothing";
}

}  // namespace testing_mw
