#include "server/ws_handshake.h"

#include <openssl/evp.h>

#include "chat/chat_names.h"
#include "server/access_rule.h"
#include "server/http_request.h"
#include "support/text.h"

bool IsWebSocketUpgrade(const HttpRequest& request) { return HeaderListHas(request, "upgrade", "websocket"); }

std::string WebSocketRefusal(const HttpRequest& request) {
  // An outside peer proves itself with the password when it joins; without
  // one there is nothing to check, so it is turned away here.
  if (!request.loopback) {
    if (ReadChatPassword().empty())
      return "peers outside loopback may not open the chat while no chat password is set";
    return std::string();
  }
  return LocalClientRefusal(request);
}

namespace {

// Base64 of 16 bytes: 22 digits of the alphabet and "==".
bool IsSixteenByteKey(const std::string& key) {
  if (key.size() != 24 || key.compare(22, 2, "==") != 0) return false;
  for (std::size_t i = 0; i < 22; ++i) {
    const char c = key[i];
    const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!digit) return false;
  }
  return true;
}

}  // namespace

WebSocketHandshakeFault CheckWebSocketHandshake(const HttpRequest& request) {
  if (request.method != "GET") return {"400 Bad Request", "a WebSocket opens with a GET request"};
  // Upgrade is a mechanism of HTTP/1.1 and its later minor versions (an
  // HTTP/1.1 request names its host, which the browser rule needs; the head's
  // rules have made sure of that).
  if (request.httpMinor < 1) return {"400 Bad Request", "a WebSocket opens with an HTTP/1.1 request"};
  // Either field given twice has no one value to answer by: which key the
  // accept value proves, which version is spoken, is anybody's guess.
  struct Field {
    const char* lower;
    const char* name;
  };
  for (const Field& once : {Field{"sec-websocket-key", "Sec-WebSocket-Key"},
                            Field{"sec-websocket-version", "Sec-WebSocket-Version"}})
    if (FindHeaderLines(request, once.lower).size() > 1)
      return {"400 Bad Request", std::string("a WebSocket request must send ") + once.name + " once"};
  if (Trim(FindHeader(request, "sec-websocket-version")) != "13")
    return {"426 Upgrade Required", "this server speaks WebSocket version 13"};
  if (!IsSixteenByteKey(Trim(FindHeader(request, "sec-websocket-key"))))
    return {"400 Bad Request", "Sec-WebSocket-Key must be 16 bytes in Base64"};
  if (!HeaderListHas(request, "connection", "upgrade"))
    return {"400 Bad Request", "Connection must say Upgrade"};
  return {};
}

std::string Sha1Digest(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1) return std::string();
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Base64Encode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(length < 0 ? 0 : static_cast<size_t>(length));
  return out;
}

std::string WsAcceptValue(const std::string& key) {
  return Base64Encode(Sha1Digest(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}
