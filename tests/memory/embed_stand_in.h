// An embeddings server played by python3, run as this account or as another
// one (nobody, through setpriv), on a loopback address in one of the forms
// a loopback listener takes: IPv4 127.0.0.1, IPv6 ::1, or a dual-stack IPv6
// socket bound to ::ffff:127.0.0.1 (which holds IPv4 connections). It
// writes every connection's bytes to its log, an empty entry for one its
// client closed unused, and answers a request with a vector counting the
// prompt's words (64 slots). Killed at the end, however the test ends.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/process_scan.h"
#include "../platform/temp_folder.h"

extern char** environ;

namespace testing_embed {

// Each entry of the log: the count of bytes in decimal, a line feed, the
// bytes, a line feed.
inline constexpr char kEmbedStandInScript[] = R"(import json, os, socket, sys, zlib
where, folder = sys.argv[1], sys.argv[2]
family = socket.AF_INET if where == '127.0.0.1' else socket.AF_INET6
server = socket.socket(family)
if family == socket.AF_INET6:
    server.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, int(where == '::1'))
server.bind((where, 0))
server.listen(16)
log = open(os.path.join(folder, 'log'), 'ab', buffering=0)
with open(os.path.join(folder, 'port.new'), 'w') as named:
    named.write(str(server.getsockname()[1]))
os.rename(os.path.join(folder, 'port.new'), os.path.join(folder, 'port'))

def request(reader):
    head = b''
    while not head.endswith(b'\r\n\r\n'):
        line = reader.readline()
        if not line:
            return head, b''
        head += line
    length = 0
    for field in head.split(b'\r\n')[1:]:
        name, _, value = field.partition(b':')
        if name.strip().lower() == b'content-length':
            length = int(value)
    return head, reader.read(length)

while True:
    connection, _ = server.accept()
    connection.settimeout(10)
    with connection, connection.makefile('rb') as reader:
        try:
            head, body = request(reader)
        except OSError:
            head, body = b'', b''
        log.write(b'%d\n%s\n' % (len(head + body), head + body))
        if not body:
            continue
        vector = [0.0] * 64
        for word in json.loads(body).get('prompt', '').lower().split():
            vector[zlib.crc32(word.encode()) % 64] += 1
        answer = json.dumps({'embedding': vector}).encode()
        connection.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n'
                           b'Connection: close\r\n\r\n%s' % (len(answer), answer))
)";

class EmbedStandIn {
 public:
  // Where it listens: "127.0.0.1", "::1", or "::ffff:127.0.0.1" (dual-stack).
  EmbedStandIn(const std::string& where, bool asNobody) {
    const std::string& folder = folder_.path();
    const std::string script = folder + "/embed_stand_in.py";
    std::ofstream(script) << kEmbedStandInScript;
    // The other account reads the script and writes its log and port here.
    ::chmod(folder.c_str(), 0777);
    ::chmod(script.c_str(), 0644);
    std::vector<const char*> argv;
    if (asNobody) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const char* word : {"/usr/bin/python3", script.c_str(), where.c_str(), folder.c_str()}) argv.push_back(word);
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) pid_ = -1;
  }
  ~EmbedStandIn() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  EmbedStandIn(const EmbedStandIn&) = delete;
  EmbedStandIn& operator=(const EmbedStandIn&) = delete;

  // Whether the tests can play it here: python3 where another account can
  // run it, and root to become that account.
  static bool Possible(bool asNobody) {
    return ::access("/usr/bin/python3", X_OK) == 0 && (!asNobody || ::geteuid() == 0);
  }

  // Waits until it listens; its port then.
  std::uint16_t Port() {
    if (port_ == 0 && pid_ > 0 &&
        testing_proc::Eventually([&] { return ::access((folder_.path() + "/port").c_str(), F_OK) == 0; },
                                 std::chrono::seconds(60))) {
      port_ = static_cast<std::uint16_t>(std::atoi(Read("port").c_str()));
    }
    return port_;
  }

  // The bytes of each connection it has finished with so far, in order.
  std::vector<std::string> Connections() const {
    const std::string log = Read("log");
    std::vector<std::string> connections;
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t line = log.find('\n', at);
      if (line == std::string::npos) break;
      const std::size_t size = std::strtoul(log.c_str() + at, nullptr, 10);
      if (line + 1 + size + 1 > log.size()) break;  // still being written
      connections.push_back(log.substr(line + 1, size));
      at = line + 1 + size + 1;
    }
    return connections;
  }

  // Waits until it has finished with at least n connections.
  bool Saw(std::size_t n) const {
    return testing_proc::Eventually([&] { return Connections().size() >= n; }, std::chrono::seconds(60));
  }

 private:
  std::string Read(const char* name) const {
    std::ifstream in(folder_.path() + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testing_files::TempFolder folder_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace testing_embed
