#include "support/bot_folders.h"

#include <cstdio>

#include "platform/files.h"
#include "support/roots.h"
#include "support/text.h"
#include "support/utf8.h"

namespace {

constexpr size_t kSafeNameCut = 48;

bool IsReservedFileChar(char c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string SafeFileName(const std::string& name) {
  std::string result;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) continue;
    if (IsReservedFileChar(c)) {
      result += '_';
      continue;
    }
    result += c;
    // A few bytes past the cut, so that the cut can step back to the start
    // of a character instead of splitting it.
    if (result.size() >= kSafeNameCut + 4) break;
  }
  TruncateUtf8(result, kSafeNameCut);
  size_t begin = 0;
  while (begin < result.size() && (result[begin] == '.' || result[begin] == ' ')) ++begin;
  size_t end = result.size();
  while (end > begin && (result[end - 1] == '.' || result[end - 1] == ' ')) --end;
  result = result.substr(begin, end - begin);
  if (result.empty()) result = "anon";
  if (result != name || name.find('~') != std::string::npos) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "~%08x", Fnv1a32(name));
    result += suffix;
  }
  return result;
}

std::string EnsureBotDir(const std::string& name) {
  const std::string safe = SafeFileName(name);
  (void)platform::MakeDirectory(BotsDir(), 0700);
  (void)platform::MakeDirectory(BotsDir() + "/" + safe, 0755);
  return safe;
}
