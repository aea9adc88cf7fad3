#include "chat/chat_client.h"

#include <utility>

#include "chat/ws_frame.h"
#include "platform/net.h"
#include "support/utf8.h"

std::uint32_t ChatClientCounter = 0;

ChatClient::ChatClient(const platform::Socket& socket, bool isLoopback, bool operatorPage, std::string peerAddress)
    : id(++ChatClientCounter),
      loopback(isLoopback),
      operatorPage(isLoopback && operatorPage),
      address(std::move(peerAddress)),
      socket_(socket),
      outbound_(WsSender::Get().Open(socket)) {}

ChatClient::~ChatClient() { WsSender::Get().Close(*outbound_); }

bool ChatClient::Push(ChatLine frame) { return WsSender::Get().Queue(outbound_, std::move(frame)); }

bool ChatClient::PushText(const std::string& text) { return Push(EncodeWsFrame(kWsText, ToValidUtf8(text))); }

bool ChatClient::CutOff() { return WsSender::Get().IsCutOff(*outbound_); }

void ChatClient::Disconnect() { platform::ShutdownBoth(socket_); }
