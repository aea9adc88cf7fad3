#include "server/page_key.h"

#include <openssl/crypto.h>

#include <climits>

#include "platform/client_socket.h"
#include "server/http_request.h"
#include "server/ws_handshake.h"
#include "support/text.h"

namespace {

constexpr std::size_t kKeyBytes = 32;

std::string FreshKey() {
  unsigned char bytes[kKeyBytes];
  if (!platform::SystemRandomBytes(bytes, sizeof bytes)) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return text;
}

}  // namespace

const std::string& PageKey() {
  static const std::string key = FreshKey();
  return key;
}

std::string PageKeyProtocol(const HttpRequest& request) {
  if (!IsWebSocketUpgrade(request)) return std::string();
  for (const std::string& line : FindHeaderLines(request, "sec-websocket-protocol"))
    for (const std::string& offered : SplitTopLevelCommas(line, UINT_MAX))
      if (HasPrefix(offered, kPageKeyProtocolPrefix)) return offered;
  return std::string();
}

std::string CarriedPageKey(const HttpRequest& request) {
  std::string carried = Trim(FindHeader(request, kPageKeyHeader));
  if (carried.empty()) {
    const std::string protocol = PageKeyProtocol(request);
    if (!protocol.empty()) carried = protocol.substr(std::char_traits<char>::length(kPageKeyProtocolPrefix));
  }
  return carried;
}

PageKeyCheck CheckPageKey(const HttpRequest& request) {
  const std::string carried = CarriedPageKey(request);
  if (carried.empty()) return PageKeyCheck::kAbsent;
  const std::string& key = PageKey();
  // The length is no secret (every key has 64 digits); the digits are
  // compared in time that does not depend on where they differ.
  if (key.empty() || carried.size() != key.size() || CRYPTO_memcmp(carried.data(), key.data(), key.size()) != 0)
    return PageKeyCheck::kStale;
  return PageKeyCheck::kRight;
}
