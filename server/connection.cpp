#include "server/connection.h"

#include <algorithm>
#include <chrono>

#include "platform/net.h"
#include "server/body_budget.h"
#include "server/http_answer.h"
#include "server/http_request.h"
#include "server/interim_beat.h"
#include "server/route_table.h"
#include "server/ws_frame_reader.h"
#include "server/ws_connection.h"
#include "server/ws_handshake.h"
#include "support/line_cancel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whether the connection stays open for another request after this answer:
// only for a local peer that asked for it ("keep-alive" among the options
// of its Connection lines, as fetch and the protocol SDKs send, and no
// "close" among them), when the head kept every rule and the request was
// read to its last byte by its Content-Length. After a body in chunks (or
// one left unread) the next request's start is not known, so the
// connection closes.
bool KeepsConnection(const HttpRequest& request) {
  if (!request.loopback || !request.refusal.status.empty() || request.framing.kind != BodyFraming::kLength)
    return false;
  if (!HeaderListHas(request, "connection", "keep-alive") || HeaderListHas(request, "connection", "close"))
    return false;
  return request.framing.length == request.body.size();
}

// The interim answer a peer that sent "Expect: 100-continue" waits for
// before it sends its body: sent once the body is sure to be read.
void ConfirmContinue(const platform::Socket& socket, const HttpRequest& request) {
  if (request.expectsContinue) platform::SendAll(socket, "HTTP/1.1 100 Continue\r\n\r\n");
}

// A HEAD request runs as the GET of its target, its answer sent without
// content; it gets no socket, so no handler sends content on its own.
void TakeHeadAsGet(HttpRequest& request) {
  if (request.method != "HEAD") return;
  request.method = "GET";
  request.headOnly = true;
  request.socket = nullptr;
}

const char kBusy[] = "server busy: too many request bodies at once";

// The answer to a body that could not be read whole: false when the
// connection is to close without one (the deadline passed).
bool BodyFailure(ReadOutcome outcome, const RouteDecision& route, HttpAnswer& answer) {
  switch (outcome) {
    case ReadOutcome::kShortBody:
      answer = JsonError("400 Bad Request", "request body ended before all its bytes came");
      return true;
    case ReadOutcome::kBadChunk:
      answer = JsonError("400 Bad Request", "request body breaks the chunked coding");
      return true;
    case ReadOutcome::kOverLimit:
      answer = BodyTooLarge(route);
      return true;
    case ReadOutcome::kNoRoom:
      answer = JsonError("503 Service Unavailable", kBusy);
      return true;
    case ReadOutcome::kComplete:
    case ReadOutcome::kDrop:
      break;
  }
  return false;
}

// Reads the body of a POST by its framing, reserving its bytes in the body
// budget before they are read: a length at once, chunks one by one.
ReadOutcome ReadBody(const platform::Socket& socket, HttpRequest& request, const RouteDecision& route,
                     RequestDeadline deadline, BodyBudget::Hold& hold) {
  if (request.framing.kind == BodyFraming::kChunked) {
    const auto room = [&](std::uint64_t bytes) {
      return RequestBodyBudget().ReserveMore(bytes, request.loopback, deadline, hold);
    };
    ConfirmContinue(socket, request);
    return ReadChunkedBody(socket, request, route.body.limit, deadline, room);
  }
  const std::uint64_t length = request.framing.length;
  if (length == 0) return ReadOutcome::kComplete;
  if (length > route.body.limit) return ReadOutcome::kOverLimit;
  if (!RequestBodyBudget().Reserve(length, request.loopback, deadline, hold)) return ReadOutcome::kNoRoom;
  ConfirmContinue(socket, request);
  return ReadHttpBody(socket, request, length, deadline);
}

// Reads the body the decided route takes and runs it, or says why not.
// False when the connection is to close without an answer.
bool AnswerRequest(const platform::Socket& socket, HttpRequest& request, RequestDeadline deadline,
                   BodyBudget::Hold& hold, HttpAnswer& answer) {
  TakeHeadAsGet(request);
  if (!request.refusal.status.empty()) {
    answer = JsonError(request.refusal.status, request.refusal.why);
    return true;
  }
  // A head whose framing cannot be trusted gets its answer, and the
  // connection closes (KeepsConnection) before a byte of the body is read.
  if (request.framing.kind == BodyFraming::kInvalid) {
    answer = JsonError("400 Bad Request", request.framing.why);
    return true;
  }
  if (request.framing.kind == BodyFraming::kUnsupported) {
    answer = JsonError("501 Not Implemented", request.framing.why);
    return true;
  }
  RouteDecision route = DecideRoute(request);
  if (route.handler == nullptr) {
    answer = route.refusal;
    return true;
  }
  if (route.body.limit != 0 && request.method == "POST") {
    const ReadOutcome read = ReadBody(socket, request, route, deadline, hold);
    if (read != ReadOutcome::kComplete) return BodyFailure(read, route, answer);
  }
  request.keepsConnection = KeepsConnection(request);
  // The request's line ends when its caller leaves: the socket is watched
  // while the route answers, and what the route runs carries the token.
  const CancelToken cancel;
  InterimBeat watch(&socket, cancel, false);
  LineCancelScope line(cancel);
  answer = route.handler(request);
  return true;
}

// The part of the announced body that has not come in: all but what came
// with the head when the body was left unread, nothing when it was read.
// No more than the largest body a route takes: a drain is never stretched
// for a length no route would read.
std::uint64_t UnreadBodyBytes(const HttpRequest& request) {
  if (request.framing.kind != BodyFraming::kLength) return 0;
  const std::uint64_t announced = std::min(request.framing.length, kBodyLimit);
  const std::uint64_t received = std::max(request.body.size(), request.rest.size());
  return announced > received ? announced - received : 0;
}

// The receive buffers live in frames of their own (never inlined), not in
// the connection's: the connection's frame stays under a WebSocket's frame
// loop for the connection's whole life, and a small one keeps the pages of
// stack a member holds few.

// After the answer: what the peer still sends is read and dropped, within
// one time limit and one byte limit for the whole drain, then the socket
// closes (the caller's Socket does).
[[gnu::noinline]] void Drain(const platform::Socket& socket, std::uint64_t byteLimit, int timeLimitMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeLimitMs);
  char discard[16384];
  std::uint64_t drained = 0;
  while (drained < byteLimit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    long n = platform::ReceiveWithin(socket, discard, sizeof discard, static_cast<int>(left));
    if (n <= 0) return;
    drained += static_cast<size_t>(n);
  }
}

// A kept connection: the next request may start within the idle time, or
// the connection closes without a word (false).
[[gnu::noinline]] bool AwaitNextRequest(const platform::Socket& socket, std::string& ahead) {
  char chunk[kReceiveChunk];
  long n = platform::ReceiveWithin(socket, chunk, sizeof chunk, kKeepAliveIdleMs);
  if (n <= 0) return false;
  ahead.assign(chunk, static_cast<size_t>(n));
  return true;
}

// How a connection ends once its last answer has left: whether an answer
// was sent, and the drain's limits.
struct ConnectionEnd {
  bool answered = false;
  std::uint64_t drainLimit = kDrainByteLimit;
  int drainMs = kDrainTimeoutMs;
};

// Answers one request that is no WebSocket and sends the answer: true when
// the connection is kept for another request (its first bytes, if they came
// already, go to ahead). Never inlined: the answer's locals stay out of the
// connection's frame.
[[gnu::noinline]] bool AnswerAndSend(const platform::Socket& socket, HttpRequest& request, RequestDeadline deadline,
                                     BodyBudget::Hold& hold, std::string& ahead, ConnectionEnd& end) {
  HttpAnswer answer;
  if (!AnswerRequest(socket, request, deadline, hold, answer)) return false;
  const bool keep = KeepsConnection(request);
  // Bytes already read beyond the request are the start of the next one.
  const std::uint64_t length = request.framing.length;
  if (keep && request.rest.size() > length) ahead = request.rest.substr(static_cast<size_t>(length));
  if (!answer.begun.empty())
    platform::SendAll(socket, answer.begun.substr(std::min(answer.begunSent, answer.begun.size())));
  else
    SendHttpResponse(socket, answer.status, answer.contentType, answer.body, keep, answer.headers, request.headOnly);
  if (!keep) {
    // A local client refused before its body (413) is still sending it;
    // taking the rest in lets it finish its send and read the answer, not
    // a reset. Peers elsewhere get only the fixed drain.
    if (request.loopback) {
      // Time for the rest at a rate any local client reaches, however
      // busy the machine: a 32 MiB body gets half a minute more.
      const std::uint64_t unread = UnreadBodyBytes(request);
      end.drainLimit += unread;
      end.drainMs += static_cast<int>(unread / kDrainLocalBytesPerMs);
    }
    platform::ShutdownSend(socket);
    end.answered = true;
  }
  if (answer.afterSend) answer.afterSend();
  return keep;
}

}  // namespace

void HandleConnection(platform::Socket socket, const std::string& peerAddress, bool loopback,
                      std::uint16_t serverPort) {
  platform::SetSendTimeout(socket, kSendTimeoutMs);
  ConnectionEnd end;
  // Bytes of the next request that came in behind the last one.
  std::string ahead;
  for (bool first = true;; first = false) {
    if (!first && ahead.empty() && !AwaitNextRequest(socket, ahead)) return;
    const RequestDeadline deadline = Clock::now() + std::chrono::milliseconds(kRequestDeadlineMs);
    // The reservation outlives the request, so its bytes are freed first.
    BodyBudget::Hold hold;
    HttpRequest request;
    request.peerAddress = peerAddress;
    request.loopback = loopback;
    request.serverPort = serverPort;
    request.socket = &socket;
    request.rest = std::move(ahead);
    ahead.clear();
    if (ReadHttpHead(socket, request, deadline) != ReadOutcome::kComplete) return;
    // A WebSocket leaves the request's life here, whatever its path.
    if (request.refusal.status.empty() && IsWebSocketUpgrade(request)) {
      ServeWebSocket(socket, std::move(request));
      // The last frame or answer has left; what the peer still sends is
      // taken in briefly, so closing does not reset the connection before
      // the peer has read it. A local peer refused for a frame too big may
      // still be sending that frame: it gets the time to finish it, at the
      // rate of a refused body, and reads the close (1009), not a reset.
      platform::ShutdownSend(socket);
      const std::uint64_t localFrame = loopback ? kWsFrameLimit : 0;
      Drain(socket, kDrainByteLimit + localFrame,
            kDrainTimeoutMs + static_cast<int>(localFrame / kDrainLocalBytesPerMs));
      return;
    }
    if (!AnswerAndSend(socket, request, deadline, hold, ahead, end)) break;
  }
  if (end.answered) Drain(socket, end.drainLimit, end.drainMs);
}
