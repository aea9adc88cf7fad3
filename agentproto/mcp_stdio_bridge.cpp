// The bridge transport on one thread: it waits on standard input and on its
// connections to the resident together, so a line goes from the input to
// the resident and its answer to the output without a hand-over between
// threads. The lines keep the line runner's order: a line that may run a
// command waits on the lane, one at a time in input order; any other line
// is posted at once over a connection of its own. Connections are kept
// between lines and opened again only when none is idle.
#include "agentproto/mcp_stdio.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "agentproto/json_rpc.h"
#include "agentproto/mcp_line_framer.h"
#include "agentproto/mcp_line_runner.h"
#include "agentproto/mcp_session.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/ready_wait.h"
#include "platform/session_end.h"
#include "platform/write_waiter.h"
#include "support/resident_proof.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connecting waits at most this long, and a send that makes no progress;
// once a line is sent it may be running, so its answer is awaited as long
// as the client road awaits a forwarded command line (the time counts from
// the last byte that came in).
constexpr int kConnectTimeoutMs = 4000;
constexpr auto kSendWithin = std::chrono::milliseconds(kConnectTimeoutMs);
constexpr auto kAnswerWithin = std::chrono::milliseconds(300000);

// How often the output is looked at for its reader having gone, once the
// input has ended.
constexpr int kOutputWatchMs = 100;

// A kept connection idle this long is not trusted to be open still: the
// resident announces four seconds of idle time.
constexpr auto kReuseWithin = std::chrono::seconds(3);

// One line posted to the resident and its answer coming in.
struct Exchange {
  platform::Socket socket;
  std::string line;  // the request body, and what the reply is made from when no answer comes
  std::string head;  // the request's head
  std::size_t sent = 0;
  std::string received;
  std::size_t bodyAt = std::string::npos;  // where the answer's body starts, once its head is in
  std::size_t length = std::string::npos;  // its Content-Length, when it has one
  bool keepAlive = false;
  Clock::time_point deadline;
  std::string why;  // why no answer came, when known before the line went

  bool Sending() const { return sent < head.size() + line.size(); }
};

struct IdleConnection {
  platform::Socket socket;
  Clock::time_point lastUse;
};

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

class StdioBridge {
 public:
  StdioBridge(std::uint16_t port, std::string headers, std::FILE* out, ResidentBringBack bringBack)
      : port_(port), headers_(std::move(headers)), out_(out), bringBack_(std::move(bringBack)) {}

  int Run();

 private:
  // Puts complete input lines on the lane or on the wire while there is
  // room; a line without room is held, and the input waits behind it.
  void PlaceLines();
  // Posts a line over an idle connection or a new one; answers it at once
  // when the resident cannot be reached. Null then.
  std::unique_ptr<Exchange> Post(std::string line);
  // Sends what the socket takes now. False when the send failed.
  bool SendMore(Exchange& exchange);
  // Takes in what has come. True when the exchange is over (answered,
  // closed or failed).
  bool ReceiveMore(Exchange& exchange);
  // Writes the exchange's reply and keeps its connection when it may
  // carry another request.
  void Finish(std::unique_ptr<Exchange> exchange, bool answered);
  void Write(std::string_view reply);
  bool Idle() const;
  // A notifications/cancelled: the line with that id is dropped, unsent
  // from the lane or on the wire (closing its connection ends it in the
  // resident), and gets no answer.
  void Cancel(const std::string& id);

  const std::uint16_t port_;
  const std::string headers_;
  std::FILE* const out_;
  const ResidentBringBack bringBack_;

  McpLineFramer framer_;
  bool inputEnded_ = false;
  std::optional<std::string> held_;        // a line taken from the framer, waiting for room
  std::deque<std::string> lane_;           // lines waiting for the lane
  std::unique_ptr<Exchange> laneExchange_;  // the lane's line on the wire
  std::vector<std::unique_ptr<Exchange>> others_;  // lines off the lane on the wire
  std::vector<IdleConnection> idle_;       // most recently used last
};

int StdioBridge::Run() {
  std::vector<platform::WatchedSocket> watched;
  std::vector<Exchange*> watchedExchanges;
  char buffer[65536];
  for (;;) {
    PlaceLines();
    if (!laneExchange_ && !lane_.empty()) {
      laneExchange_ = Post(std::move(lane_.front()));
      lane_.pop_front();
      continue;  // it may have been answered at once: place again
    }
    if (inputEnded_ && Idle()) return 0;

    watched.clear();
    watchedExchanges.clear();
    Clock::time_point nearest = Clock::time_point::max();
    auto watch = [&](Exchange* exchange) {
      watched.push_back({&exchange->socket, exchange->Sending(), false});
      watchedExchanges.push_back(exchange);
      nearest = std::min(nearest, exchange->deadline);
    };
    if (laneExchange_) watch(laneExchange_.get());
    for (auto& exchange : others_) watch(exchange.get());
    // An idle connection that turns readable was closed by the resident.
    for (IdleConnection& connection : idle_) watched.push_back({&connection.socket, false, false});
    const bool readInput = !inputEnded_ && !held_ && !framer_.HasLine();
    int timeoutMs = -1;
    if (nearest != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now()).count();
      timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }
    // Once the input has ended, the client is still there while it reads
    // the output; when nobody does any more, the lines in flight end with
    // it: returning closes their connections, which ends them in the
    // resident.
    if (inputEnded_) {
      if (platform::StandardOutputGone()) return 0;
      timeoutMs = timeoutMs < 0 ? kOutputWatchMs : std::min(timeoutMs, kOutputWatchMs);
    }
    bool inputReady = false;
    if (!platform::WaitForInputOrSockets(readInput ? &inputReady : nullptr, watched, timeoutMs)) {
      std::perror("mw mcp: waiting for input");
      return 1;
    }

    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < watchedExchanges.size(); ++i) {
      Exchange* exchange = watchedExchanges[i];
      bool over = false, answered = false;
      if (watched[i].ready) {
        if (exchange->Sending()) {
          over = !SendMore(*exchange);
        } else {
          over = ReceiveMore(*exchange);
          answered = over;
        }
      } else if (now >= exchange->deadline) {
        over = true;
      }
      if (!over) continue;
      std::unique_ptr<Exchange> done;
      if (exchange == laneExchange_.get()) {
        done = std::move(laneExchange_);
      } else {
        auto at = std::find_if(others_.begin(), others_.end(), [&](auto& e) { return e.get() == exchange; });
        done = std::move(*at);
        others_.erase(at);
      }
      Finish(std::move(done), answered);
    }
    // Idle connections: the entries watched this round are the first ones
    // (Finish only appends).
    const std::size_t idleWatched = watched.size() - watchedExchanges.size();
    for (std::size_t i = idleWatched; i-- > 0;)
      if (watched[watchedExchanges.size() + i].ready) idle_.erase(idle_.begin() + static_cast<long>(i));

    if (inputReady) {
      const long got = platform::ReadStandardInput(buffer, sizeof buffer);
      if (got > 0) {
        framer_.Feed(buffer, static_cast<std::size_t>(got));
      } else {
        inputEnded_ = true;
        framer_.End();
      }
    }
  }
}

void StdioBridge::PlaceLines() {
  for (;;) {
    if (!held_) {
      if (!framer_.HasLine()) return;
      std::string line;
      if (!framer_.Take(line)) {
        Write(JsonRpcError("null", kJsonRpcParseError, "parse error"));
        continue;
      }
      if (line.find("notifications/cancelled") != std::string::npos) {
        const McpLineIds ids = ReadMcpLineIds(line);
        if (!ids.cancelled.empty() && ids.requests.empty()) {
          for (const std::string& id : ids.cancelled) Cancel(id);
          continue;
        }
      }
      held_ = std::move(line);
    }
    if (McpLineRunsCommands(*held_)) {
      if (lane_.size() >= McpLineRunner::kLaneDepth) return;
      lane_.push_back(std::move(*held_));
    } else {
      if (others_.size() >= McpLineRunner::kLinesInFlight) return;
      if (std::unique_ptr<Exchange> posted = Post(std::move(*held_))) others_.push_back(std::move(posted));
    }
    held_.reset();
  }
}

std::unique_ptr<Exchange> StdioBridge::Post(std::string line) {
  auto exchange = std::make_unique<Exchange>();
  const Clock::time_point now = Clock::now();
  while (!idle_.empty() && !exchange->socket.Valid()) {
    IdleConnection connection = std::move(idle_.back());
    idle_.pop_back();
    if (now - connection.lastUse <= kReuseWithin) exchange->socket = std::move(connection.socket);
  }
  if (!exchange->socket.Valid()) {
    // A message goes only to the data root's resident, proven before it is
    // sent; the refusal says who holds the port instead.
    ResidentConnection connection = ConnectToResident(port_, kConnectTimeoutMs);
    // Nothing listens: the resident was stopped. It comes back as the
    // front door would start it, and the line goes to it; nothing was sent
    // before, so the line still goes once.
    if (connection.reach == ResidentConnection::Reach::kNotReached && bringBack_) {
      exchange->why = bringBack_();
      if (exchange->why.empty()) connection = ConnectToResident(port_, kConnectTimeoutMs);
    }
    if (connection.reach == ResidentConnection::Reach::kUnproven) {
      std::fprintf(stderr, "ERROR: %s\n", connection.refusal.c_str());
      exchange->why = connection.refusal;
    }
    exchange->socket = std::move(connection.socket);
    if (exchange->socket.Valid()) platform::SetNoDelay(exchange->socket);
  }
  exchange->line = std::move(line);
  if (!exchange->socket.Valid()) {
    Finish(std::move(exchange), false);
    return nullptr;
  }
  exchange->head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers_ +
                   "Content-Length: " + std::to_string(exchange->line.size()) +
                   "\r\nConnection: keep-alive\r\n\r\n";
  exchange->deadline = now + kSendWithin;
  // Most requests fit the socket's buffer: sent here, the next wait is for
  // the answer.
  if (!SendMore(*exchange)) {
    Finish(std::move(exchange), false);
    return nullptr;
  }
  return exchange;
}

bool StdioBridge::SendMore(Exchange& exchange) {
  std::string_view pieces[2] = {exchange.head, exchange.line};
  std::size_t skip = exchange.sent;
  for (std::string_view& piece : pieces) {
    const std::size_t cut = std::min(skip, piece.size());
    piece.remove_prefix(cut);
    skip -= cut;
  }
  const long n = platform::SendAvailable(exchange.socket, pieces, 2);
  if (n == platform::kWouldBlock) return true;
  if (n < 0) return false;
  exchange.sent += static_cast<std::size_t>(n);
  exchange.deadline = Clock::now() + (exchange.Sending() ? kSendWithin : kAnswerWithin);
  return true;
}

bool StdioBridge::ReceiveMore(Exchange& exchange) {
  char piece[65536];
  for (;;) {
    const long n = platform::ReceiveAvailable(exchange.socket, piece, sizeof piece);
    if (n == platform::kNothingYet) break;
    if (n <= 0) {
      // Closed: an answer without a length ends here; anything else broke.
      exchange.keepAlive = false;
      if (n == 0 && exchange.bodyAt != std::string::npos && exchange.length == std::string::npos)
        exchange.length = exchange.received.size() - exchange.bodyAt;
      return true;
    }
    const std::size_t before = exchange.received.size();
    exchange.received.append(piece, static_cast<std::size_t>(n));
    if (exchange.bodyAt == std::string::npos) {
      const std::size_t end = exchange.received.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
      if (end == std::string::npos) continue;
      exchange.bodyAt = end + 4;
      const std::string head = LowerCase(std::string_view(exchange.received).substr(0, end + 2));
      const std::size_t at = head.find("\r\ncontent-length:");
      if (at != std::string::npos) exchange.length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
      exchange.keepAlive =
          at != std::string::npos && head.find("\r\nconnection: keep-alive\r\n") != std::string::npos;
    }
    if (exchange.length != std::string::npos && exchange.received.size() - exchange.bodyAt >= exchange.length)
      return true;
  }
  exchange.deadline = Clock::now() + kAnswerWithin;
  return false;
}

void StdioBridge::Finish(std::unique_ptr<Exchange> exchange, bool answered) {
  const std::string& raw = exchange->received;
  const bool whole = answered && raw.compare(0, 9, "HTTP/1.1 ") == 0 && exchange->bodyAt != std::string::npos &&
                     exchange->length == raw.size() - exchange->bodyAt;
  const int status = whole ? std::atoi(raw.c_str() + 9) : 0;
  if (whole && exchange->keepAlive && !exchange->Sending())
    idle_.push_back({std::move(exchange->socket), Clock::now()});
  if (status == 202) return;
  std::string_view body;
  if (status == 200 || status == 400 || status == 403) body = std::string_view(raw).substr(exchange->bodyAt);
  // One message per output line, whatever the door sent.
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  if (body.empty() || body.find_first_of("\r\n") != std::string_view::npos)
    Write(UnansweredReply(exchange->line, exchange->why));
  else Write(body);
}

void StdioBridge::Write(std::string_view reply) {
  if (reply.empty()) return;
  std::fwrite(reply.data(), 1, reply.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void StdioBridge::Cancel(const std::string& id) {
  const auto names = [&id](const std::string& line) {
    const std::vector<std::string> ids = ReadMcpLineIds(line).requests;
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  lane_.erase(std::remove_if(lane_.begin(), lane_.end(), names), lane_.end());
  if (laneExchange_ && names(laneExchange_->line)) laneExchange_.reset();
  others_.erase(std::remove_if(others_.begin(), others_.end(), [&](const auto& e) { return names(e->line); }),
                others_.end());
}

bool StdioBridge::Idle() const {
  return !held_ && !framer_.HasLine() && lane_.empty() && !laneExchange_ && others_.empty();
}

}  // namespace

int McpStdioBridge(std::uint16_t port, const std::string& callerFolder, const std::string& workerBot,
                   ResidentBringBack bringBack) {
  // The resident answers the lines as MCP whatever they hold, as this
  // process would: the stdio road speaks MCP only.
  std::string headers = "X-Mrw-Protocol: mcp\r\n";
  if (!callerFolder.empty()) headers += "X-Mrw-Cwd: " + callerFolder + "\r\n";
  if (!workerBot.empty()) headers += "X-Mrw-Worker: " + workerBot + "\r\n";
  return StdioBridge(port, std::move(headers), stdout, std::move(bringBack)).Run();
}
