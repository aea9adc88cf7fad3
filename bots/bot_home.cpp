#include "bots/bot_home.h"

#include <cstdio>

#include "bots/firmware_texts.h"
#include "platform/files.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "support/utf8.h"

namespace {

constexpr size_t kSafeNameCut = 48;

bool IsNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool IsReservedFileChar(char c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string BotsRootPath() { return BotsDir(); }

std::string BotHomePath(const std::string& name) { return BotsRootPath() + "/" + name; }

bool IsValidBotName(const std::string& name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name)
    if (!IsNameByte(static_cast<unsigned char>(c))) return false;
  return true;
}

bool DirectoryExists(const std::string& path) { return platform::Stat(path).kind == platform::FileKind::Dir; }

void WriteFileIfAbsent(const std::string& path, const std::string& content) {
  if (platform::Lstat(path).kind != platform::FileKind::None) return;
  // O_CREAT without truncating an entry that appeared meanwhile is not
  // needed: two writers of one seed write the same bytes.
  (void)platform::WriteWholeFile(path, content, 0644);
}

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
  (void)platform::MakeDirectory(BotsRootPath(), 0700);
  (void)platform::MakeDirectory(BotsRootPath() + "/" + safe, 0755);
  return safe;
}

std::string InitialInitMd(const std::string& n) {
  return "---\nname: " + n + "-init\nmetadata:\n  type: bot-init\n---\n# " + n +
         " \xe2\x80\x94 init prompt\n\nYou are **" + n +
         "**, a worker on the Marrowin project. Join the chat at\nhttp://127.0.0.1:9999/ , report for duty, and load "
         "this init.\n\n(Editable load-in \xe2\x80\x94 this is the prompt that defines who " +
         n + " is.)\n";
}

std::string InitialBotCfg(const std::string& n) {
  return "# bot config for " + n + " (KV lines; edit freely)\ntransport = file\nrole = worker\nmodel =\nactive = true\n";
}

std::string InitialContextsMd(const std::string& n) {
  return "# memory contexts " + n + " is in (one per line; edit to add/remove)\n" + n + "\n";
}

void CreateBotHome(const std::string& name) {
  const std::string home = BotHomePath(name);
  (void)platform::MakeDirectory(home, 0755);
  (void)platform::MakeDirectory(home + "/outbox", 0755);
  WriteFileIfAbsent(home + "/init.md", InitialInitMd(name));
  WriteFileIfAbsent(home + "/bot.cfg", InitialBotCfg(name));
  WriteFileIfAbsent(home + "/contexts.md", InitialContextsMd(name));
  for (int i = 0; i < kFirmwareParts; ++i)
    if (!FirmwareTexts[i].empty())
      WriteFileIfAbsent(home + "/boot-" + std::to_string(i + 1) + ".md", std::string(FirmwareTexts[i]));
}
