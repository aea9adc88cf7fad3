// The chat state of one WebSocket connection and its outbound queue.
//
// The connection thread creates a ChatClient after the handshake and owns it
// until the connection has ended; channels refer to it while it is a member.
//
// Writes: every frame for the client goes through Push, called with
// ChatMutex held, so frames queue in the order the chat decided them. Push
// names the frame's event and drops a frame the client's kind may not
// receive (chat/event_audience.h): the one gate of every event. The
// shared sender thread (WsSender) writes them to the socket outside every
// lock, so a peer that stops reading stalls only its own queue. A queue that
// passes kOutboundLimit bytes is not grown, nor are bytes left waiting longer
// than kSendStallMs: the client is cut off (both directions shut down, which
// ends its frame loop) and later pushes are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "chat/event_audience.h"
#include "chat/outside_bounds.h"
#include "chat/ws_sender.h"

namespace platform {
class Socket;
}

class ChatClient {
 public:
  // Takes the next ChatClientCounter value; the caller holds ChatMutex. The
  // socket must outlive the client (the connection thread owns both).
  // operatorPage: the person's own page opened this connection (see below).
  // eventStream: the connection follows the event stream and never chats.
  // address: the peer's numeric address (what an outside peer's join is
  // slowed and logged by).
  ChatClient(const platform::Socket& socket, bool loopback, bool operatorPage = false, bool eventStream = false,
             std::string address = "");
  // Sends what is queued (within kSendStallMs), and lets go of the socket.
  // The caller does not hold ChatMutex.
  ~ChatClient();
  ChatClient(const ChatClient&) = delete;
  ChatClient& operator=(const ChatClient&) = delete;

  // Constant after construction.
  const std::uint32_t id;
  const bool loopback;  // AcceptedConnection::loopback: loopback and this account
  // The operator capability: a loopback connection whose handshake carried
  // this start's page key and this server's own Origin (the person's page:
  // OperatorProofRefusal). Any local program can open a loopback socket,
  // and another program may hold an address our Origin names; only this
  // proves the person, so only this client may chat as "operator".
  const bool operatorPage;
  // Which events reach this connection (chat/event_audience.h).
  const Recipient recipient;
  const std::string address;

  // An outside peer's bounds as they were at its last join; touched only
  // by the connection's own thread (HandleChatMessage).
  OutsideChatBounds outsideBounds;

  // Guarded by ChatMutex; filled by a join, emptied by leaving.
  std::string name;
  std::string channel;
  std::string clientKey;

  // Queues one encoded frame of the event, when the event's audience holds
  // this client's kind (MayReceive). Requires ChatMutex (the order of
  // pushes is the order of the chat's decisions). False when the frame is
  // not for this client or the client is cut off. A frame pushed to many
  // clients is made a ChatLine once and shared.
  bool Push(Event event, ChatLine frame);
  // Push of one text frame; the text is made valid UTF-8 first (ill-formed
  // bytes become U+FFFD).
  bool PushText(Event event, const std::string& text);
  // Queues a control frame of the connection itself (close, ping, pong):
  // no event. False for any other opcode, or when the client is cut off.
  bool PushControl(ChatLine frame);
  // Whether an overflow cut the client off.
  bool CutOff();
  // Shuts the connection down both ways (an eviction): its own thread's
  // frame loop ends. Safe from any thread.
  void Disconnect();

 private:
  const platform::Socket& socket_;
  // Constant after construction; its contents are guarded by the sender.
  const std::shared_ptr<WsSender::Outbound> outbound_;
};

// The last id handed out (0 before the first client); guarded by ChatMutex.
extern std::uint32_t ChatClientCounter;
