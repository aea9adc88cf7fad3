#include "server/ws_connection.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "chat/chat_client.h"
#include "chat/chat_entry.h"
#include "chat/outside_bounds.h"
#include "chat/ws_frame.h"
#include "platform/process.h"
#include "platform/thread_stack.h"
#include "server/access_rule.h"
#include "server/http_answer.h"
#include "server/http_request.h"
#include "server/page_key.h"
#include "server/product_version.h"
#include "server/server.h"
#include "server/ui_events.h"
#include "server/ws_frame_reader.h"
#include "server/ws_handshake.h"
#include "support/chat_mutex.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// A peer outside loopback that has not joined yet is a stranger who may not
// know the password: it holds at most this much message data and this long
// a time, so strangers cannot pin the resident's memory or threads.
constexpr std::size_t kUnjoinedMessageLimit = 65536;
constexpr std::chrono::seconds kJoinWithin{10};

// A member quiet this long gives back the pages of stack its receives and
// messages touched below its frame loop (a join's, an HTTP request's before
// the upgrade, another connection's before it on this thread): a thousand
// idle members then hold only the few pages the loop itself needs.
constexpr int kQuietBeforeStackReleaseMs = 1000;

// The unfinished messages of every outside connection together.
HeldBytePool& OutsideHeldBytes() {
  static HeldBytePool& pool = *new HeldBytePool;
  return pool;
}

// What bounds the message data of an outside connection: before its join,
// what a stranger may hold; after it, a little more than a chat line (the
// bounds of its join); and always its part of the shared pool. Strangers
// together fill at most half of the pool, so those who know no password
// never leave joined peers without room.
void BoundOutsideReader(WsFrameReader& reader, const OutsideChatBounds& bounds, bool joined) {
  const std::size_t pool = static_cast<std::size_t>(bounds.heldBytes);
  const std::string noRoom =
      "too much held from outside now (chat.outsideheld = " + std::to_string(bounds.heldBytes) + " bytes): try again later";
  if (!joined) {
    reader.SetMessageLimit(kUnjoinedMessageLimit);
    reader.ShareHeldBytes(OutsideHeldBytes(), pool / 2, noRoom);
    return;
  }
  reader.SetMessageLimit(static_cast<std::size_t>(bounds.messageBytes),
                         "message too big: a peer from outside may send " + std::to_string(bounds.messageBytes) +
                             " bytes at once (chat.outsidemessage)");
  reader.ShareHeldBytes(OutsideHeldBytes(), pool, noRoom);
}

bool Joined(const ChatClient& client) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  return !client.channel.empty();
}

// The close frame of a status code and a reason.
std::string CloseFrame(std::uint16_t code, const std::string& reason) {
  std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  return EncodeWsFrame(kWsClose, payload + reason);
}

// Waits at most timeoutMs (-1: for ever) for bytes and feeds them to the
// reader; what platform::ReceiveWithin returns. Never inlined: its buffer
// lies below the frame loop's frame, in the pages a quiet member gives back.
[[gnu::noinline]] long ReceiveInto(WsFrameReader& reader, const platform::Socket& socket, int timeoutMs) {
  char chunk[4096];
  const long n = timeoutMs < 0 ? platform::Receive(socket, chunk, sizeof chunk)
                               : platform::ReceiveWithin(socket, chunk, sizeof chunk, timeoutMs);
  if (n > 0) reader.Feed(chunk, static_cast<size_t>(n));
  return n;
}

// Reads frames and acts on them until the connection is to end. A close
// from the peer is answered with its own status code; a broken frame rule
// with a close of the rule's code (the connection fails). The close frame
// is queued before the loop ends, so it leaves before the socket closes.
// Messages go to the chat, or nowhere on the event stream (chatting false).
// A stranger that has not joined within kJoinWithin is cut without one.
void FrameLoop(const platform::Socket& socket, ChatClient& client, std::string firstBytes, bool chatting) {
  WsFrameReader reader;
  bool stranger = !client.loopback;
  const Clock::time_point joinBy = Clock::now() + kJoinWithin;
  if (stranger) BoundOutsideReader(reader, LoadOutsideChatBounds(), false);
  reader.Feed(firstBytes);
  firstBytes.clear();
  firstBytes.shrink_to_fit();
  // Whether pages below this frame may have been touched since the last
  // release: the handshake's have.
  bool touchedBelow = true;
  for (;;) {
    WsFrameReader::Event event = reader.Next();
    switch (event.kind) {
      case WsFrameReader::Kind::kNeedMore: {
        long waitMs = -1;
        if (stranger) {
          waitMs = std::chrono::ceil<std::chrono::milliseconds>(joinBy - Clock::now()).count();
          if (waitMs <= 0) return;
        }
        const bool releaseDue = touchedBelow && (waitMs < 0 || waitMs > kQuietBeforeStackReleaseMs);
        if (releaseDue) waitMs = kQuietBeforeStackReleaseMs;
        // A member that gave its pages back waits for its next bytes with
        // no receive buffer below this frame.
        if (!touchedBelow && waitMs < 0) platform::AwaitReadable(socket);
        const long n = ReceiveInto(reader, socket, static_cast<int>(waitMs));
        if (n == platform::kTimedOut && releaseDue) {
          platform::ReleaseStackBelowCaller();
          touchedBelow = false;
          break;
        }
        if (n <= 0) return;
        touchedBelow = true;
        break;
      }
      case WsFrameReader::Kind::kMessage:
        if (!chatting) break;
        if (!HandleChatMessage(client, event.payload)) {
          std::lock_guard<std::mutex> lock(ChatMutex);
          client.PushControl(CloseFrame(kWsClosePolicy, "join refused"));
          return;
        }
        if (stranger && Joined(client)) {
          stranger = false;
          BoundOutsideReader(reader, client.outsideBounds, true);
        }
        break;
      case WsFrameReader::Kind::kPing: {
        std::lock_guard<std::mutex> lock(ChatMutex);
        client.PushControl(EncodeWsFrame(kWsPong, event.payload));
        break;
      }
      case WsFrameReader::Kind::kClose: {
        std::lock_guard<std::mutex> lock(ChatMutex);
        client.PushControl(EncodeWsFrame(kWsClose, event.payload));
        return;
      }
      case WsFrameReader::Kind::kFail: {
        std::lock_guard<std::mutex> lock(ChatMutex);
        client.PushControl(CloseFrame(event.code, event.payload));
        return;
      }
    }
  }
}

// The first message of the event stream: which resident this is, so a page
// can name it and tell a restart (another process id) from a reconnect.
std::string HelloText() {
  return "{\"type\":\"hello\",\"app\":\"mw\",\"version\":" + JsonString(kProductVersion) +
         ",\"port\":" + std::to_string(ServerPort()) + ",\"dataRoot\":" + JsonString(DataRoot()) +
         ",\"pid\":" + std::to_string(platform::OwnProcessId()) + "}";
}

// The refusal of an event-stream request, or "": it shows private paths,
// and only pages follow it, so only the person's own page may open it.
std::string EventStreamRefusal(const HttpRequest& request) {
  if (!request.loopback) return "the event stream is loopback-only";
  return PageProofRefusal(request);
}

// Answers the handshake: the upgrade (true) or the refusal. Never inlined,
// so its locals are not in the frame that stays under the frame loop.
[[gnu::noinline]] bool AnswerHandshake(const platform::Socket& socket, const HttpRequest& request, bool watching) {
  std::string refusal = watching ? EventStreamRefusal(request) : WebSocketRefusal(request);
  if (!refusal.empty()) {
    HttpAnswer answer = JsonError("403 Forbidden", refusal);
    SendHttpResponse(socket, answer.status, answer.contentType, answer.body);
    return false;
  }
  const WebSocketHandshakeFault fault = CheckWebSocketHandshake(request);
  if (!fault.status.empty()) {
    HttpAnswer answer = JsonError(fault.status, fault.why);
    SendHttpResponse(socket, answer.status, answer.contentType, answer.body, false,
                     fault.status.rfind("426", 0) == 0 ? "Sec-WebSocket-Version: 13\r\n" : "");
    return false;
  }
  const std::string key = Trim(FindHeader(request, "sec-websocket-key"));
  // A page offers its key as a subprotocol; a browser drops a connection
  // whose answer names none of those it offered. Only a right key is named.
  const std::string protocol = CheckPageKey(request) == PageKeyCheck::kRight ? PageKeyProtocol(request) : "";
  if (!platform::SendAll(socket, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                                 "Upgrade\r\nSec-WebSocket-Accept: " +
                                     WsAcceptValue(key) + "\r\n" +
                                     (protocol.empty() ? "" : "Sec-WebSocket-Protocol: " + protocol + "\r\n") +
                                     "\r\n"))
    return false;
  platform::SetNoDelay(socket);
  return true;
}

}  // namespace

void ServeWebSocket(const platform::Socket& socket, HttpRequest&& request) {
  const bool watching = request.path == kUiEventStreamPath;
  if (!AnswerHandshake(socket, request, watching)) return;

  std::unique_ptr<ChatClient> client;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    client = std::make_unique<ChatClient>(socket, request.loopback, IsOperatorPageRequest(request), watching,
                                          request.peerAddress);
    if (watching) {
      client->PushText(Event::kHello, HelloText());
      AddUiWatcher(*client);
    }
  }
  // The request's text is not needed past the handshake: the loop keeps
  // only the bytes that followed its head.
  std::string firstBytes = std::move(request.rest);
  request = HttpRequest();
  FrameLoop(socket, *client, std::move(firstBytes), !watching);
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    if (watching) {
      RemoveUiWatcher(*client);
    } else {
      ChatClientGone(*client);
    }
  }
  // Sends what is still queued (the close answer among it), then the
  // caller closes the socket.
  client.reset();
}
