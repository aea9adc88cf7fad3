#include "server/shutdown_token.h"

#include <openssl/rand.h>

#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

constexpr size_t kTokenBytes = 32;

std::string NewToken() {
  unsigned char bytes[kTokenBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

std::string ReadToken(const std::string& path) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) return std::string();
  return Trim(bytes);
}

}  // namespace

std::string ShutdownTokenPath() { return JoinPath(DataConfigDir(), "shutdown.token"); }

bool RenewShutdownToken() {
  const std::string path = ShutdownTokenPath();
  const std::string fresh = NewToken();
  if (fresh.empty()) return false;
  MakeDirectories(ParentPath(path));
  return WriteFileAtomic(path, fresh, 0600);
}

std::string ShutdownToken() { return ReadToken(ShutdownTokenPath()); }

bool ShutdownTokenMatches(const std::string& presented) {
  std::string token = ShutdownToken();
  if (token.empty()) return false;
  unsigned char difference = presented.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < token.size(); ++i) {
    unsigned char p = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    difference |= static_cast<unsigned char>(p ^ static_cast<unsigned char>(token[i]));
  }
  return difference == 0;
}
