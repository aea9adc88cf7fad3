#include "chat/chat_client.h"

#include <utility>

#include "chat/ws_frame.h"
#include "platform/net.h"
#include "support/utf8.h"

std::uint32_t ChatClientCounter = 0;

ChatClient::ChatClient(const platform::Socket& socket, bool isLoopback, bool operatorPage, bool eventStream,
                       std::string peerAddress)
    : id(++ChatClientCounter),
      loopback(isLoopback),
      operatorPage(isLoopback && operatorPage),
      recipient(RecipientOf(isLoopback, eventStream)),
      address(std::move(peerAddress)),
      socket_(socket),
      outbound_(WsSender::Get().Open(socket)) {}

ChatClient::~ChatClient() { WsSender::Get().Close(*outbound_); }

bool ChatClient::Push(Event event, ChatLine frame) {
  if (!MayReceive(recipient, event, frame)) return false;
  return WsSender::Get().Queue(outbound_, std::move(frame));
}

bool ChatClient::PushText(Event event, const std::string& text) {
  return Push(event, EncodeWsFrame(kWsText, ToValidUtf8(text)));
}

bool ChatClient::PushControl(ChatLine frame) {
  const std::string& bytes = frame.str();
  const unsigned opcode = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) & 0x0f;
  if (opcode != kWsClose && opcode != kWsPing && opcode != kWsPong) return false;
  return WsSender::Get().Queue(outbound_, std::move(frame));
}

bool ChatClient::CutOff() { return WsSender::Get().IsCutOff(*outbound_); }

void ChatClient::Disconnect() { platform::ShutdownBoth(socket_); }
