#include "bots/bot_home.h"

#include "chat/firmware_texts.h"
#include "platform/files.h"
#include "support/roots.h"

namespace {

bool IsNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string BotsRootPath() { return BotsDir(); }

std::string BotHomePath(const std::string& name) { return BotsRootPath() + "/" + name; }

bool IsValidBotName(const std::string& name) {
  if (name.empty() || name.size() > 40 || name[0] == '-') return false;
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
