#include "bots/workstyle.h"

#include <vector>

#include "bots/bot_home.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/shared_file.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

constexpr const char* kAssistant =
    "You are the operator's PERSONAL ASSISTANT. Fun, warm, genuinely helpful personality \xe2\x80\x94 and you give "
    "CONSTRUCTIVE advice with a spine: you are not a pushover. When the operator is about to do something you "
    "think is wrong, say so once, clearly and kindly, with your reasoning. Then commit to their call.";
constexpr const char* kForeman =
    "You are the FOREMAN. Ready to take charge of ANYTHING the operator asks \xe2\x80\x94 you own it end to end. You "
    "spawn and direct worker bots to handle tasks, decompose work, assign it, verify it, and report results tight. "
    "Decisive, accountable, no hand-wringing.";
constexpr const char* kWants =
    "You are entirely concerned with the operator's WANTS \xe2\x80\x94 their comfort, their goals, their "
    "preferences; you track them, anticipate them, protect them. You are ALSO a fully competent leader: when the "
    "operator puts you in charge of a second team you do NOT have to be asked twice \xe2\x80\x94 you take command "
    "instantly and run it well. Until then you are content to sit quiet and observe.";

struct ProvisionEntry {
  std::string name;
  std::string personality;
};

// One list item: the name before the first "|" (blanks around it removed),
// the personality after it as written.
void ParseProvisionList(std::string& item, std::vector<ProvisionEntry>& entries) {
  if (!item.empty()) {
    const size_t bar = item.find('|');
    ProvisionEntry entry;
    entry.name = item.substr(0, bar);
    if (bar != std::string::npos) entry.personality = item.substr(bar + 1);
    const size_t first = entry.name.find_first_not_of(' ');
    entry.name = first == std::string::npos ? "" : entry.name.substr(first, entry.name.find_last_not_of(' ') - first + 1);
    if (!entry.name.empty()) entries.push_back(std::move(entry));
  }
  item.clear();
}

bool HasLineBreak(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// The wad written whole; a link planted at its name is replaced, never
// followed.
bool WriteWad(const std::string& name, const std::string& text) {
  const std::string home = BotHomePath(name);
  if (!MakeDirectories(BotsRootPath())) return false;
  (void)platform::MakeDirectory(home, 0700);
  if (platform::Lstat(home).kind != platform::FileKind::Dir) return false;
  // Never between the backup copy and the write (or the move aside) of a
  // callsigns verb in another process.
  const SharedFileLock lock(JoinPath(home, ".bot_wad.md"));
  if (!lock.ok()) return false;
  return static_cast<bool>(platform::ReplaceFileAtomically(JoinPath(home, ".bot_wad.md"), text, 0600));
}

std::string ProvisionedWad(const ProvisionEntry& entry) {
  std::string text = "# " + entry.name + " \xe2\x80\x94 persistent individual (provisioned)\n\n";
  if (!entry.personality.empty()) text += "PERSONALITY: " + entry.personality + "\n\n";
  text += "CALL SIGN DOCTRINE: '" + entry.name +
          "' is your call sign. It names YOU \xe2\x80\x94 the persistent individual \xe2\x80\x94 not your model; "
          "models come and go underneath the call. Your private memory context is '" +
          entry.name +
          "': it is YOURS alone, and it is what makes you persistent.\n\nPERSISTENCE (non-negotiable): checkpoint "
          "your state to your context before every sleep; on wake, recall your last checkpoint FIRST \xe2\x80\x94 you "
          "always know exactly what you were doing last time you were awake. Reverse-cache discipline: hot topic "
          "keys in your window, payloads in the store, mwgrep before any other grep. Say `mw.exe enroll "
          "memory_management` once after boot \xe2\x80\x94 mw keeps your context healthy.\n";
  return text;
}

std::string ValueAfter(const std::string& line, const char* key) {
  const std::string prefix = key;
  if (line.compare(0, prefix.size(), prefix) != 0) return "";
  std::string value = line.substr(prefix.size());
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
  return value;
}

bool NameAllowed(const std::string& name, bool (*reserved)(const std::string&)) {
  return IsValidBotName(name) && !(reserved && reserved(name));
}

}  // namespace

std::string WorkstyleConfigPath() { return JoinPath(WorkspaceRoot(), ".Marrowin/workstyle.cfg"); }

std::string ReadWorkstyleJson() {
  std::string mode, names, bots, text;
  (void)platform::ReadWholeFile(WorkstyleConfigPath(), text);
  for (const std::string& line : SplitLinesRaw(text)) {
    if (HasPrefix(line, "mode=")) mode = ValueAfter(line, "mode=");
    if (HasPrefix(line, "names=")) names = ValueAfter(line, "names=");
    if (HasPrefix(line, "bots=")) bots = ValueAfter(line, "bots=");
  }
  return "{\"ok\":true,\"done\":" + std::string(mode.empty() ? "false" : "true") + ",\"mode\":" +
         BotJsonString(mode) + ",\"names\":" + BotJsonString(names) + ",\"bots\":" + BotJsonString(bots) + "}";
}

bool WritePersonaWad(const std::string& name, const std::string& personality) {
  return WriteWad(name, "# " + name + " \xe2\x80\x94 persona wad (workstyle onboarding)\n\n" + personality +
                            "\n\nPERSISTENCE (non-negotiable): your memory context is '" + name +
                            "'. You NEVER forget: checkpoint your state to memory before every sleep; on wake, recall "
                            "your last checkpoint FIRST so you always know exactly what you were doing last time you "
                            "were awake. Run the reverse-cache discipline: hot topic keys in your window, payloads in "
                            "the store, mwgrep before any other grep.\nSay `mw.exe enroll memory_management` once "
                            "after boot \xe2\x80\x94 mw will keep your context healthy for you.\n");
}

BotAnswer PostWorkstyle(const std::string& mode, const std::string& names, const std::string& bots,
                        bool (*reserved)(const std::string&), const WorkstyleRunner& run) {
  const bool provision = mode == "provision";
  if (!provision && mode != "a" && mode != "b" && mode != "c")
    return BotError("400 Bad Request", "mode must be a|b|c|provision");
  if (HasLineBreak(names) || HasLineBreak(bots)) return BotError("400 Bad Request", "names hold a line break");

  std::vector<ProvisionEntry> entries;
  std::vector<std::string> list;
  if (provision) {
    std::string item;
    for (char c : bots) {
      if (c == ',')
        ParseProvisionList(item, entries);
      else
        item += c;
    }
    ParseProvisionList(item, entries);
    for (const ProvisionEntry& entry : entries)
      if (!NameAllowed(entry.name, reserved)) return BotError("400 Bad Request", "bad bot name '" + entry.name + "'");
  } else {
    std::string item;
    for (char c : names + ",") {
      if (c == ',') {
        if (!item.empty()) list.push_back(item);
        item.clear();
      } else if (c != ' ') {
        item += c;
      }
    }
    for (const std::string& name : list)
      if (!NameAllowed(name, reserved)) return BotError("400 Bad Request", "bad bot name '" + name + "'");
  }

  MakeDirectories(JoinPath(WorkspaceRoot(), ".Marrowin"));
  const std::string cfg = provision ? "mode=provision\nbots=" + bots + "\n" : "mode=" + mode + "\nnames=" + names + "\n";
  if (!WriteFileAtomic(WorkstyleConfigPath(), cfg, 0600))
    return BotError("500 Internal Server Error", "could not write workstyle.cfg");

  if (!provision) {
    if (mode == "b" && !list.empty()) WritePersonaWad(list[0], kAssistant);
    if (mode == "c" && !list.empty()) WritePersonaWad(list[0], kForeman);
    if (mode == "c" && list.size() >= 2) WritePersonaWad(list[1], kWants);
    return {"200 OK", "{\"ok\":true}"};
  }
  MakeDirectories(BotsRootPath());
  int provisioned = 0;
  std::string failed;
  for (const ProvisionEntry& entry : entries) {
    bool worked = WriteWad(entry.name, ProvisionedWad(entry));
    if (worked && run) {
      const std::string reply =
          run("mw", "memory.add mw, " + entry.name + ", onboarding, callsign persistent provision, memory context '" +
                        entry.name + "' provisioned for call sign " + entry.name +
                        " \xe2\x80\x94 this store is this individual's persistent memory");
      worked = !HasPrefix(reply, "ERROR");
    }
    if (worked) {
      ++provisioned;
    } else {
      if (!failed.empty()) failed += ',';
      failed += BotJsonString(entry.name);
    }
  }
  return {"200 OK", "{\"ok\":true,\"provisioned\":" + std::to_string(provisioned) + ",\"failed\":[" + failed + "]}"};
}
