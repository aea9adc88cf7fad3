#include "cli/remotebot.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "chat/ws_client_frame.h"
#include "cli/collab_print.h"
#include "cli/resident_client.h"
#include "platform/client_socket.h"
#include "platform/net.h"
#include "support/resident_proof.h"

namespace {

const char* const kRemoteBotHelp =
    "  >command      run a command as you (fs / memory / task / meistro) - e.g. >fs:read src/x.cpp\n"
    "  .help         show this help\n"
    "  .dm <who> <text>   direct-message another bot/user\n"
    "  .who          list the roster\n"
    "  .say <text>   (or just plain text) say to the channel\n"
    "  .quit         leave and unregister";

constexpr int kJoinWaits = 100;  // × 50 ms: about 5 s for the resident's "joined"

// Trailing CR and LF go; leading blanks and tabs go when anything else is
// left.
std::string TrimTypedLine(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  const std::size_t first = line.find_first_not_of(" \t");
  if (first != std::string::npos) line.erase(0, first);
  return line;
}

// One connection's sending side: whole frames under one lock.
class FrameSender {
 public:
  explicit FrameSender(const platform::Socket& socket) : socket_(socket) {}
  bool Send(std::uint8_t opcode, const std::string& payload) {
    const std::string frame = EncodeWsClientFrame(opcode, payload);
    if (frame.empty()) return false;
    std::lock_guard<std::mutex> hold(mutex_);
    return platform::SendAll(socket_, frame);
  }

 private:
  const platform::Socket& socket_;
  std::mutex mutex_;
};

std::mutex outputMutex;  // every write to standard output

void PrintLine(const std::string& text) {
  std::lock_guard<std::mutex> hold(outputMutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ReceiverThread(const platform::Socket& socket, std::string buffer, FrameSender& sender,
                    RemoteBotRenderer& renderer, std::atomic<bool>& running) {
  for (;;) {
    std::uint8_t opcode = 0;
    std::string payload;
    bool tooLarge = false;
    bool closed = false;
    while (DecodeWsFrame(buffer, opcode, payload, &tooLarge)) {
      if (opcode == kWsClose) {
        closed = true;
        break;
      }
      if (opcode == kWsPing) {
        sender.Send(kWsPong, payload);
      } else if (opcode == kWsText || opcode == kWsBinary || opcode == kWsContinuation) {
        renderer.Render(payload);
      }
    }
    if (closed || tooLarge) break;
    char chunk[4096];
    const long n = platform::Receive(socket, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  running = false;
}

// Reads the upgrade response; the bytes after it come back in rest. An
// empty string on success, else the failure text.
std::string ReadUpgrade(const platform::Socket& socket, std::string& rest) {
  std::string head;
  for (;;) {
    const std::size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      if (head.find(" 101 ") == std::string::npos) return "remotebot: server refused upgrade";
      rest = head.substr(end + 4);
      return std::string();
    }
    char chunk[512];
    const long n = platform::Receive(socket, chunk, sizeof chunk);
    if (n <= 0) return "remotebot: server closed during handshake";
    head.append(chunk, static_cast<std::size_t>(n));
    if (head.size() > (1u << 20)) return "remotebot: server refused upgrade";
  }
}

}  // namespace

bool JsonStringField(const std::string& text, const std::string& key, std::string& value) {
  // The key is the first quoted occurrence followed by a colon: the same
  // word as an earlier value ({"type":"error","error":…}) is passed over.
  const std::string quoted = "\"" + key + "\"";
  std::size_t i = std::string::npos;
  for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) {
    std::size_t after = at + quoted.size();
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    if (after < text.size() && text[after] == ':') {
      i = after;
      break;
    }
  }
  if (i == std::string::npos) return false;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ':')) ++i;
  if (i >= text.size() || text[i] != '"') return false;
  const std::size_t start = ++i;
  for (; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      value = JsonUnescape(text.substr(start, i - start));
      return true;
    }
  }
  return false;
}

void RemoteBotRenderer::Print(const std::string& text) {
  for (const std::string& line : TerminalSafeLines(text)) print_(line);
}

void RemoteBotRenderer::PrintRoster() {
  std::lock_guard<std::mutex> hold(rosterMutex_);
  Print("roster: " + (rosterText_.empty() ? std::string("(none)") : rosterText_));
}

void RemoteBotRenderer::Render(const std::string& message) {
  std::string type;
  if (!JsonStringField(message, "type", type)) return;
  if (type == "joined") {
    std::string name;
    if (JsonStringField(message, "name", name) && !name.empty()) joinedName_ = name;
    joined_ = true;
  } else if (type == "roster") {
    const std::size_t users = message.find("\"users\"");
    if (users == std::string::npos) return;
    const std::size_t open = message.find('[', users);
    const std::size_t close = message.find(']', users);
    std::string names;
    if (open != std::string::npos && close != std::string::npos && open < close) {
      bool inside = false;
      std::string name;
      for (std::size_t i = open + 1; i < close; ++i) {
        if (message[i] == '"') {
          if (inside) names += (names.empty() ? "" : ", ") + name;
          inside = !inside;
          name.clear();
        } else if (inside) {
          name += message[i];
        }
      }
    }
    std::lock_guard<std::mutex> hold(rosterMutex_);
    rosterText_ = names;
  } else if (type == "error") {
    std::string error;
    JsonStringField(message, "error", error);
    Print("! " + error);
  } else if (type == "msg") {
    std::string kind, from, text;
    JsonStringField(message, "kind", kind);
    JsonStringField(message, "from", from);
    JsonStringField(message, "text", text);
    if (kind == "interp") {
      Print("< " + text + " >");
    } else if (kind == "dm") {
      Print("[dm " + from + "] " + text);
    } else if (kind == "chat") {
      Print("#general " + from + ": " + text);
    } else if (kind == "sys") {
      Print("* " + text);
    } else if (kind == "join" || kind == "leave") {
      Print("- " + text);
    } else {
      Print(from + ": " + text);
    }
  }
}

std::string RemoteBotPayload(const std::string& line, bool* usage) {
  *usage = false;
  if (line.empty()) return std::string();
  if (line.rfind(".dm ", 0) == 0) {
    const std::string rest = line.substr(4);
    const std::size_t split = rest.find_first_of(" \t");
    if (split == std::string::npos) {
      *usage = true;
      return std::string();
    }
    return "dm\n" + rest.substr(0, split) + "\n" + rest.substr(split + 1);
  }
  if (line.rfind(".say ", 0) == 0) return "msg\n" + line.substr(5);
  return "msg\n" + line;
}

int RemoteBotMain(int argc, char** argv) {
  long port = 9999;
  std::string name;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--port" && i + 1 < argc) {
      port = std::atol(argv[++i]);
    } else if (word == "--channel" && i + 1 < argc) {
      ++i;  // every registered bot lands in "general"
    } else if (!word.empty() && word[0] != '-' && name.empty()) {
      name = word;
    }
  }
  if (name.empty()) {
    const std::string host = platform::ComputerName();
    name = "remotebot-" + (host.empty() ? std::to_string(::getpid()) : host);
  }
  const auto portNumber = static_cast<std::uint16_t>(port);
  // The chat lines go only to the data root's resident, proven before the
  // handshake.
  ResidentConnection connection = ConnectToResident(portNumber, 5000);
  if (connection.reach == ResidentConnection::Reach::kUnproven) {
    std::fprintf(stderr, "ERROR: %s\n", connection.refusal.c_str());
    return 1;
  }
  const platform::Socket socket = std::move(connection.socket);
  if (!socket.Valid()) {
    std::fprintf(stderr, "no Marrowin server on :%ld - start it with mw gui\n", port);
    return 1;
  }
  // The time-outs of the connect are for the handshake; the conversation
  // waits as long as the user does.
  platform::SetNoDelay(socket);
  platform::SetSendTimeout(socket, 5000);
  const std::string key = NewWsClientKey();
  if (key.empty() || !platform::SendAll(socket, WsUpgradeRequest(portNumber, key))) {
    std::fprintf(stderr, "remotebot: handshake send failed\n");
    return 1;
  }
  std::string rest;
  const std::string refused = ReadUpgrade(socket, rest);
  if (!refused.empty()) {
    std::fprintf(stderr, "%s\n", refused.c_str());
    return 1;
  }
  platform::SetReceiveTimeout(socket, 0);
  FrameSender sender(socket);
  if (!sender.Send(kWsText, "register-bot\n" + name)) {
    std::fprintf(stderr, "remotebot: register send failed\n");
    return 1;
  }
  std::atomic<bool> running{true};
  RemoteBotRenderer renderer(PrintLine);
  std::thread receiver(ReceiverThread, std::cref(socket), rest, std::ref(sender), std::ref(renderer),
                       std::ref(running));
  auto stop = [&] {
    running = false;
    platform::ShutdownBoth(socket);
    receiver.join();
  };
  for (int i = 0; i < kJoinWaits && !renderer.Joined() && running; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!renderer.Joined()) {
    std::fprintf(stderr, "remotebot: no joined ack from server\n");
    stop();
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> hold(outputMutex);
    const std::string banner = "-- remotebotnode " + TerminalSafeText(renderer.JoinedName()) +
                               " -- you are now a live botnode on Marrowin.\n" + kRemoteBotHelp + "\n";
    std::fwrite(banner.data(), 1, banner.size(), stdout);
    std::fflush(stdout);
  }
  std::string typed;
  while (running && std::getline(std::cin, typed)) {
    const std::string line = TrimTypedLine(typed);
    if (line == ".quit") break;
    if (line == ".help") {
      PrintLine(kRemoteBotHelp);
    } else if (line == ".who") {
      renderer.PrintRoster();
    } else {
      bool usage = false;
      const std::string payload = RemoteBotPayload(line, &usage);
      if (usage) PrintLine("usage: .dm <who> <text>");
      if (!payload.empty() && !sender.Send(kWsText, payload)) {
        PrintLine("remotebot: send failed - connection lost");
        break;
      }
    }
  }
  // A pause lets the replies to the last lines arrive before the close.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  sender.Send(kWsClose, WsCloseStatus(1000));
  stop();
  return 0;
}
