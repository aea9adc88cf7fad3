#include "cli/mterm_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/env.h"
#include "platform/net.h"
#include "platform/terminal.h"
#include "support/resident_proof.h"

namespace {

constexpr int kRequestTimeoutMs = 4000;
constexpr int kPollMs = 80;

// Every write of the client to standard output, so the reader's output and
// the input loop's never mix within one write.
std::mutex gTermOutputLock;

void LockedStdoutWrite(const std::string& text) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> hold(gTermOutputLock);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// One request on a connection of its own, proven to be the data root's
// resident before anything is sent; the reply's body (everything after the
// head) in body. False when nothing came back. The status is not examined:
// error answers carry JSON too.
bool MtermHttpRequest(std::uint16_t port, const std::string& method, const std::string& path, const std::string& body,
                 std::string& reply, const std::string& callerFolder = std::string()) {
  const ResidentConnection connection = ConnectToResident(port, kRequestTimeoutMs);
  const platform::Socket& socket = connection.socket;
  if (!socket.Valid()) return false;
  platform::SetReceiveTimeout(socket, kRequestTimeoutMs);
  platform::SetSendTimeout(socket, kRequestTimeoutMs);
  const std::string folder = EncodeCallerFolder(callerFolder);
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                        (folder.empty() ? std::string() : "X-Mrw-Cwd: " + folder + "\r\n") +
                        "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
  if (!platform::SendAll(socket, request)) return false;
  std::string answer;
  char buffer[4096];
  for (;;) {
    long n = platform::Receive(socket, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  if (answer.empty()) return false;
  std::size_t end = answer.find("\r\n\r\n");
  reply = end == std::string::npos ? answer : answer.substr(end + 4);
  return true;
}

// The id as a query value: bytes other than letters, digits and "._-~" as
// %XY, so no word can add parameters or break the request line.
std::string QueryValue(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The text after the first "id":" up to the next double quote.
std::string IdField(const std::string& reply) {
  std::size_t start = reply.find("\"id\":\"");
  if (start == std::string::npos) return std::string();
  start += 6;
  std::size_t end = reply.find('"', start);
  return reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::uint64_t LenField(const std::string& reply) {
  std::size_t at = reply.find("\"len\":");
  std::uint64_t value = 0;
  if (at == std::string::npos) return value;
  for (at += 6; at < reply.size() && reply[at] >= '0' && reply[at] <= '9'; ++at)
    value = value * 10 + static_cast<std::uint64_t>(reply[at] - '0');
  return value;
}

// Polls the session's output until it ends or the attachment does.
void TermReaderThread(const std::string& id, std::atomic<std::uint64_t>& since, std::atomic<bool>& running,
                      std::uint16_t port) {
  while (running) {
    std::string reply;
    if (MtermHttpRequest(port, "GET", "/term/read?id=" + QueryValue(id) + "&since=" + std::to_string(since.load()), "", reply)) {
      LockedStdoutWrite(ExtractDataField(reply));
      std::uint64_t length = LenField(reply);
      if (length > since) since = length;
      if (reply.find("\"alive\":true") == std::string::npos) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    if (!running) return;
  }
  LockedStdoutWrite("\n[session ended]\n");
  running = false;
}

// The attachment: reader thread plus input loop, until a command, the end
// of input, a lost resident or the end of the session.
int Attach(const std::string& id, std::uint16_t port) {
  std::fprintf(stderr,
               "[mterm %s attached \xe2\x80\x94 ::detach leaves it running, ::close kills it, ::list lists "
               "sessions]\n",
               id.c_str());
  std::atomic<std::uint64_t> since{0};
  std::atomic<bool> running{true};
  std::thread reader(TermReaderThread, std::cref(id), std::ref(since), std::ref(running), port);
  std::string line;
  while (std::getline(std::cin, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line == "::detach" || line == "::quit") {
      std::fprintf(stderr, "\n[detached \xe2\x80\x94 %s still running; reattach: mw mterm %s]\n", id.c_str(),
                   id.c_str());
      break;
    }
    if (line == "::close") {
      std::string ignored;
      MtermHttpRequest(port, "POST", "/term/close?id=" + QueryValue(id), "", ignored);
      std::fprintf(stderr, "\n[closed %s]\n", id.c_str());
      break;
    }
    if (line == "::list") {
      std::string reply;
      MtermHttpRequest(port, "GET", "/term/list", "", reply);
      LockedStdoutWrite(reply + "\n");
    } else {
      LockedStdoutWrite(line + "\n");
      std::string ignored;
      if (!MtermHttpRequest(port, "POST", "/term/send?id=" + QueryValue(id), line, ignored)) {
        std::fprintf(stderr, "\n[mterm: server unreachable \xe2\x80\x94 detaching]\n");
        break;
      }
    }
    if (!running) break;
  }
  running = false;
  reader.join();
  return 0;
}

}  // namespace

std::string ExtractDataField(const std::string& reply) {
  std::size_t start = reply.find("\"data\":\"");
  if (start == std::string::npos) return std::string();
  start += 8;
  std::size_t i = start;
  while (i < reply.size() && reply[i] != '"') i += reply[i] == '\\' ? 2 : 1;
  return JsonUnescape(reply.substr(start, std::min(i, reply.size()) - start));
}

namespace {

constexpr int kUsageStatus = 2;

const char kUsage[] =
    "usage: mw mterm [list | <id> | run <command ...> | close <id>]\n"
    "  mw mterm                open a terminal session running your shell, and attach to it\n"
    "  mw mterm run CMD ...    open a session running CMD, and attach to it\n"
    "  mw mterm <id>           attach to a running session (its id from mw mterm list)\n"
    "  mw mterm list           list the sessions\n"
    "  mw mterm close <id>     end a session\n"
    "attached, a line of its own: ::detach leaves the session running, ::close ends it, ::list lists sessions\n";

// Whether the session answers a read: it exists.
bool SessionExists(std::uint16_t port, const std::string& id) {
  std::string reply;
  return MtermHttpRequest(port, "GET", "/term/read?id=" + QueryValue(id) + "&since=0", "", reply) &&
         reply.find("\"ok\":true") != std::string::npos;
}

}  // namespace

int TermClientMain(const std::vector<std::string>& words, std::uint16_t port, const ResidentLaunch& launch) {
  const std::string word = words.size() > 1 ? words[1] : std::string();
  const std::size_t extra = words.size() > 2 ? words.size() - 2 : 0;
  // Help asked for is an answer, not a mistake.
  if (word == "--help" || word == "-h" || word == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool listing = (word == "list" || word == "ls") && extra == 0;
  const bool closing = word == "close" && extra == 1;
  const bool attaching = !word.empty() && word[0] == 't' && word != "run" && extra == 0;
  const bool opening = word.empty() || word == "run";
  if (!listing && !closing && !attaching && !opening) {
    std::fputs(kUsage, stderr);
    return kUsageStatus;
  }
  // An attachment reads the lines typed at a terminal; piped input would be
  // sent to the session and the session left behind when it ends.
  const bool haveTerminal = platform::StandardInputIsTerminal();
  const auto noTerminal = [] {
    std::fprintf(stderr,
                 "mterm: standard input is not a terminal; attach from a terminal (mw mterm list and mw mterm "
                 "close <id> work anywhere)\n");
    return kUsageStatus;
  };
  if (opening && !haveTerminal) return noTerminal();
  // A session opens where the command was typed, as a shell's would; a
  // folder that went away under the caller is said, not swapped for
  // another one where the session's commands would act unseen.
  const std::optional<std::string> here = platform::CurrentDirectory();
  if (opening && !here) {
    std::fprintf(stderr, "mterm: the current folder no longer exists; cd to a folder and try again\n");
    return 1;
  }
  switch (EnsureResident(port, launch, std::cerr)) {
    case ResidentStart::kServes:
      break;
    case ResidentStart::kRefused:
      return 1;  // the started resident's line is said
    case ResidentStart::kNotStarted:
      std::fprintf(stderr, "mterm: no Marrowin resident on port %d (start one: mw gui)\n", port);
      return 1;
  }
  // Said once, before any request: every request is proven again and
  // fails unsent while the port's holder is not the data root's resident.
  if (const ResidentConnection first = ConnectToResident(port, kRequestTimeoutMs);
      first.reach == ResidentConnection::Reach::kUnproven) {
    std::fprintf(stderr, "ERROR: %s\n", first.refusal.c_str());
    return 1;
  }
  if (listing) {
    std::string reply;
    if (!MtermHttpRequest(port, "GET", "/term/list", "", reply)) {
      std::fprintf(stderr, "mterm: server unreachable\n");
      return 1;
    }
    LockedStdoutWrite(reply + "\n");
    return 0;
  }
  if (closing || attaching) {
    const std::string& id = closing ? words[2] : word;
    if (!SessionExists(port, id)) {
      std::fprintf(stderr, "mterm: no such session %s (mw mterm list)\n", id.c_str());
      return 1;
    }
    if (attaching) return haveTerminal ? Attach(id, port) : noTerminal();
    std::string ignored;
    if (!MtermHttpRequest(port, "POST", "/term/close?id=" + QueryValue(id), "", ignored)) {
      std::fprintf(stderr, "mterm: server unreachable\n");
      return 1;
    }
    std::printf("OK: closed %s\n", id.c_str());
    return 0;
  }
  std::string command;
  if (word == "run")
    for (std::size_t i = 2; i < words.size(); ++i) command += (command.empty() ? "" : " ") + words[i];
  std::string reply;
  if (!MtermHttpRequest(port, "POST", "/term/open", command, reply, *here)) {
    std::fprintf(stderr, "mterm: server unreachable\n");
    return 1;
  }
  std::string id = IdField(reply);
  if (reply.find("\"id\":\"") == std::string::npos) {
    // The error's text, read as the data field's is.
    const std::size_t at = reply.find("\"error\":\"");
    const std::string why = at == std::string::npos ? reply : ExtractDataField("{\"data\"" + reply.substr(at + 7));
    std::fprintf(stderr, "mterm: open failed: %s\n", why.c_str());
    return 1;
  }
  return Attach(id, port);
}
