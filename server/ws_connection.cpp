#include "server/ws_connection.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "chat/chat_client.h"
#include "chat/chat_entry.h"
#include "chat/chat_mutex.h"
#include "chat/ws_frame.h"
#include "platform/process.h"
#include "server/access_rule.h"
#include "server/http_answer.h"
#include "server/http_request.h"
#include "server/product_version.h"
#include "server/server.h"
#include "server/ui_events.h"
#include "server/ws_frame_reader.h"
#include "server/ws_handshake.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// A peer outside loopback that has not joined yet is a stranger who may not
// know the password: it holds at most this much message data and this long
// a time, so strangers cannot pin the resident's memory or threads.
constexpr std::size_t kUnjoinedMessageLimit = 65536;
constexpr std::chrono::seconds kJoinWithin{10};

bool Joined(const ChatClient& client) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  return !client.channel.empty();
}

// The close frame of a status code and a reason.
std::string CloseFrame(std::uint16_t code, const std::string& reason) {
  std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  return EncodeWsFrame(kWsClose, payload + reason);
}

// Reads frames and acts on them until the connection is to end. A close
// from the peer is answered with its own status code; a broken frame rule
// with a close of the rule's code (the connection fails). The close frame
// is queued before the loop ends, so it leaves before the socket closes.
// Messages go to the chat, or nowhere on the event stream (chatting false).
// A stranger that has not joined within kJoinWithin is cut without one.
void FrameLoop(const platform::Socket& socket, ChatClient& client, const std::string& firstBytes, bool chatting) {
  WsFrameReader reader;
  bool stranger = !client.loopback;
  const Clock::time_point joinBy = Clock::now() + kJoinWithin;
  if (stranger) reader.SetMessageLimit(kUnjoinedMessageLimit);
  reader.Feed(firstBytes);
  char chunk[4096];
  for (;;) {
    WsFrameReader::Event event = reader.Next();
    switch (event.kind) {
      case WsFrameReader::Kind::kNeedMore: {
        long n;
        if (stranger) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(joinBy - Clock::now()).count();
          if (left <= 0) return;
          n = platform::ReceiveWithin(socket, chunk, sizeof chunk, static_cast<int>(left));
        } else {
          n = platform::Receive(socket, chunk, sizeof chunk);
        }
        if (n <= 0) return;
        reader.Feed(chunk, static_cast<size_t>(n));
        break;
      }
      case WsFrameReader::Kind::kMessage:
        if (!chatting) break;
        HandleChatMessage(client, event.payload);
        if (stranger && Joined(client)) {
          stranger = false;
          reader.SetMessageLimit(kWsMessageLimit);
        }
        break;
      case WsFrameReader::Kind::kPing: {
        std::lock_guard<std::mutex> lock(ChatMutex);
        client.Push(EncodeWsFrame(kWsPong, event.payload));
        break;
      }
      case WsFrameReader::Kind::kClose: {
        std::lock_guard<std::mutex> lock(ChatMutex);
        client.Push(EncodeWsFrame(kWsClose, event.payload));
        return;
      }
      case WsFrameReader::Kind::kFail: {
        std::lock_guard<std::mutex> lock(ChatMutex);
        client.Push(CloseFrame(event.code, event.payload));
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
// so only a page of this machine that passes the browser rule may open it.
std::string EventStreamRefusal(const HttpRequest& request) {
  if (!request.loopback) return "the event stream is loopback-only";
  return BrowserRuleRefusal(request);
}

}  // namespace

void ServeWebSocket(const platform::Socket& socket, const HttpRequest& request) {
  const bool watching = request.path == kUiEventStreamPath;
  std::string refusal = watching ? EventStreamRefusal(request) : WebSocketRefusal(request);
  if (!refusal.empty()) {
    HttpAnswer answer = JsonError("403 Forbidden", refusal);
    SendHttpResponse(socket, answer.status, answer.contentType, answer.body);
    return;
  }
  const WebSocketHandshakeFault fault = CheckWebSocketHandshake(request);
  if (!fault.status.empty()) {
    HttpAnswer answer = JsonError(fault.status, fault.why);
    SendHttpResponse(socket, answer.status, answer.contentType, answer.body, false,
                     fault.status.rfind("426", 0) == 0 ? "Sec-WebSocket-Version: 13\r\n" : "");
    return;
  }
  const std::string key = Trim(FindHeader(request.head, "sec-websocket-key"));
  if (!platform::SendAll(socket, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                                 "Upgrade\r\nSec-WebSocket-Accept: " +
                                     WsAcceptValue(key) + "\r\n\r\n"))
    return;
  platform::SetNoDelay(socket);

  std::unique_ptr<ChatClient> client;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    client = std::make_unique<ChatClient>(socket, request.loopback);
    if (watching) {
      client->PushText(HelloText());
      AddUiWatcher(*client);
    }
  }
  FrameLoop(socket, *client, request.rest, !watching);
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
