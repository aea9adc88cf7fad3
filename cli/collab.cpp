#include "cli/collab.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "cli/collab_print.h"
#include "platform/client_socket.h"
#include "platform/net.h"
#include "support/loopback_servers.h"

namespace {

const char* const kCollabHelp =
    "  >command     run a control/debug command on the bridge - e.g. >fsstat:paths\n"
    "  .say <text>  (or just plain text) say to the collaboration chat\n"
    "  .help        show this help\n"
    "  .quit        close the connection and exit";

constexpr long kDefaultPort = 9444;
// How long a bridge on this machine may take to accept the connection
// before its holder is judged.
constexpr int kCollabAcceptWaitMs = 3000;

std::mutex consoleMutex;  // every write to standard output

void PrintLineLocked(const std::string& text) {
  std::lock_guard<std::mutex> hold(consoleMutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The prompt on standard error, one line of standard input; the default when
// nothing can be read or the answer is empty after trimming.
std::string PromptWithDefault(const std::string& prompt, const std::string& fallback, bool hidden = false) {
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  const bool echoOff = hidden && platform::SetStandardInputEcho(false);
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  if (echoOff) {
    platform::SetStandardInputEcho(true);
    std::fputc('\n', stderr);
  }
  if (!read) return fallback;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  line = Trim(line);
  return line.empty() ? fallback : line;
}

void CollabReceiverThread(const platform::Socket& socket, std::atomic<bool>& running) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const long n = platform::Receive(socket, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    CollabPrintLines(buffer, PrintLineLocked);
  }
  // The bridge's last words may lack their line feed: shown, not dropped.
  if (!buffer.empty()) {
    buffer += '\n';
    CollabPrintLines(buffer, PrintLineLocked);
  }
  running = false;
  PrintLineLocked("-- collab -- connection closed by peer");
}

}  // namespace

void CollabPrintLines(std::string& buffer, const std::function<void(const std::string&)>& print) {
  std::size_t start = 0;
  for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = buffer.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    const std::string kind = tab == std::string::npos ? std::string() : line.substr(0, tab);
    const std::string body = tab == std::string::npos ? line : line.substr(tab + 1);
    print(TerminalSafeText(kind == "debug" ? "< " + body + " >" : body));
  }
  buffer.erase(0, start);
  // A peer that never sends a line feed would otherwise grow the buffer
  // without end (and have it searched again on every receive).
  while (buffer.size() > kCollabLineLimit) {
    std::size_t cut = kCollabLineLimit;
    while (cut > 0 && (static_cast<unsigned char>(buffer[cut]) & 0xC0) == 0x80) --cut;  // a character boundary
    print(TerminalSafeText(buffer.substr(0, cut)));
    buffer.erase(0, cut);
  }
}

int CollabClientMain(int argc, char** argv) {
  auto argument = [&](int index) { return index < argc ? std::string(argv[index]) : std::string(); };
  std::string host = argument(2);
  std::string portText = argument(3);
  std::string user = argument(4);
  std::string password = argument(5);
  if (host.empty()) host = PromptWithDefault("server host: ", "127.0.0.1");
  if (portText.empty()) portText = PromptWithDefault("port [9444]: ", "9444");
  if (user.empty()) user = PromptWithDefault("user: ", "");
  if (password.empty()) password = PromptWithDefault("pass: ", "", true);
  long port = std::atol(portText.c_str());
  if (port < 1) port = kDefaultPort;

  platform::ConnectFailure failure = platform::ConnectFailure::kNone;
  int error = 0;
  platform::Socket socket = platform::ConnectTcp4(host, static_cast<std::uint16_t>(port), &failure, &error);
  switch (failure) {
    case platform::ConnectFailure::kNone:
      break;
    case platform::ConnectFailure::kNoSocket:
      std::fprintf(stderr, "collab: socket() failed\n");
      return 1;
    case platform::ConnectFailure::kUnresolved:
      std::fprintf(stderr, "collab: cannot resolve host '%s'\n", TerminalSafeText(host).c_str());
      return 1;
    case platform::ConnectFailure::kRefused:
      std::fprintf(stderr, "collab: cannot connect to %s:%ld (err=%d) \xE2\x80\x94 is the bridge bot spawned?\n",
                   TerminalSafeText(host).c_str(), port, error);
      return 1;
  }
  // The password goes only to a bridge this account (or one the settings
  // name) holds, when the host is on this machine's loopback.
  if (const ServerVerdict verdict = JudgeServer(socket, kCollabAcceptWaitMs); !verdict.use) {
    std::fprintf(stderr, "collab: %s; nothing was sent\n", TerminalSafeText(verdict.refusal).c_str());
    return 1;
  }
  platform::SetNoDelay(socket);
  if (!platform::SendAll(socket, "HELLO " + user + " " + password + "\n")) {
    std::fprintf(stderr, "collab: handshake send failed\n");
    return 1;
  }
  {
    std::lock_guard<std::mutex> hold(consoleMutex);
    const std::string banner = "-- collab -- connected to " + TerminalSafeText(host) + ":" + std::to_string(port) +
                               " as " + TerminalSafeText(user) + ". persistent push socket open.\n" + kCollabHelp +
                               "\n";
    std::fwrite(banner.data(), 1, banner.size(), stdout);
    std::fflush(stdout);
  }
  std::atomic<bool> running{true};
  std::thread receiver(CollabReceiverThread, std::cref(socket), std::ref(running));
  std::string typed;
  while (running && std::getline(std::cin, typed)) {
    while (!typed.empty() && (typed.back() == '\r' || typed.back() == '\n')) typed.pop_back();
    const std::size_t first = typed.find_first_not_of(" \t");
    if (first != std::string::npos) typed.erase(0, first);
    if (typed.empty()) continue;
    if (typed == ".quit") break;
    if (typed == ".help") {
      PrintLineLocked(kCollabHelp);
      continue;
    }
    const std::string text = typed.rfind(".say ", 0) == 0 ? typed.substr(5) : typed;
    if (!platform::SendAll(socket, text + "\n")) {
      PrintLineLocked("collab: send failed \xE2\x80\x94 connection lost");
      break;
    }
  }
  running = false;
  platform::ShutdownBoth(socket);
  receiver.join();
  return 0;
}
