#include "chat/chat_names.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "platform/env.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/utf8.h"

std::string SanitizeChannelName(const std::string& text) {
  std::string out;
  for (char raw : text) {
    char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') out += c;
    if (out.size() >= 40) break;
  }
  if (out.empty() || out == kDmChannel) return "general";
  return out;
}

std::string SanitizeBotName(const std::string& text) {
  std::string kept;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') continue;
    kept += c;
    if (kept.size() >= 64) break;  // room for repairs before the real cut
  }
  std::string out = ToValidUtf8(kept);
  TruncateUtf8(out, 32);
  size_t begin = out.find_first_not_of(' ');
  if (begin == std::string::npos) return "anon";
  size_t end = out.find_last_not_of(' ');
  return out.substr(begin, end - begin + 1);
}

void TrimLineEnd(std::string& text) {
  while (!text.empty()) {
    char c = text.back();
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') break;
    text.pop_back();
  }
}

namespace {

std::string WorkspacePasswordPath() { return JoinPath(WorkspaceRoot(), ".Marrowin/config/chat.pw"); }

// The first meaningful line of the file, or "" when it has none or others
// may read it.
std::string PasswordFrom(const std::string& path) {
  platform::FileStat info = platform::Stat(path);
  if (info.kind != platform::FileKind::File) return "";
  if ((info.permissions & 077) != 0) {
    static std::mutex warnedMutex;
    static std::set<std::string> warned;
    std::lock_guard<std::mutex> lock(warnedMutex);
    if (warned.insert(path).second)
      std::fprintf(stderr, "chat: %s may be read by other users; the chat password there is ignored (chmod 600)\n",
                   path.c_str());
    return "";
  }
  std::vector<std::string> lines = ReadLineList(path);
  return lines.empty() ? "" : lines.front();
}

}  // namespace

std::string ChatPasswordPath() {
  std::string programData = platform::GetEnv("ProgramData").value_or("");
  if (!programData.empty()) return JoinPath(programData, "Marrowin/config/chat.pw");
  return WorkspacePasswordPath();
}

std::string ReadChatPassword() {
  std::string password = PasswordFrom(ChatPasswordPath());
  if (password.empty()) password = PasswordFrom(WorkspacePasswordPath());
  return password;
}
