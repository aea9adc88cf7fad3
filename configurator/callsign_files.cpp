#include "configurator/callsign_files.h"

#include "bots/bot_home.h"
#include "chat/callsigns.h"
#include "configurator/config_file_write.h"
#include "platform/files.h"
#include "support/text.h"

std::vector<std::string> RosterEntries(const std::string& text) {
  std::vector<std::string> names;
  for (const std::string& line : SplitLines(text)) {
    const std::string name = Trim(line);
    if (!name.empty() && name[0] != '#') names.push_back(name);
  }
  return names;
}

std::vector<std::string> ReadCallsignRoster() {
  std::string text;
  if (!ReadRegularFile(CallsignListPath(), text)) return {};
  return RosterEntries(text);
}

std::string BotWadPath(const std::string& name) { return BotsRootPath() + "/" + name + "/.bot_wad.md"; }

bool ReadBotWad(const std::string& name, std::string& text) {
  platform::ReadOptions options;
  options.noFollow = true;
  options.regularOnly = true;
  return platform::ReadWholeFile(BotWadPath(name), text, options).ok();
}

std::string FormatMarkdownList(const std::string& list, bool numbered) {
  std::string out;
  int number = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string piece = Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) out += (numbered ? std::to_string(++number) + ". " : std::string("- ")) + "`" + piece + "`\n";
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

std::string RenderBotWad(const std::string& name, const std::string& role, const std::string& personality,
                         const std::string& skills, const std::string& contexts) {
  const std::string dash = "\xe2\x80\x94", ellipsis = "\xe2\x80\xa6", dot = "\xc2\xb7";
  std::string out = "# .bot_wad.md " + dash + " " + name + "\n\n";
  out += "You are **" + name + "** " + dash + " a named Marrowin agent. This wad is your identity;\n";
  out += "load it fully, then act in character for the whole session.\n\n## Role\n\n";
  out += role.empty() ? "_General crew member " + dash + " take work from the channel and do it well._" : role;
  out += "\n\n## Personality\n\n";
  out += personality.empty() ? "_Straightforward, honest, grounded. No theatrics; verify before acting._" : personality;
  out += "\n\n## Boot ritual (every session)\n\n";
  out += "1. Recall memory FIRST: your context is **" + name + "** " + dash + " `memory.keywords " + name +
         ", <topic>` /\n";
  out += "   `memory.getmemo " + ellipsis + "` before assuming a fresh start (reverse-cache discipline).\n";
  out += "2. Load the firewall habit: the felt \"obviously\" is the alarm, not the green light.\n";
  out += "3. Check the channel for standing orders; say your callsign when you report.\n\n## Skills to lean on\n\n";
  out += skills.empty()
             ? "_the shipped Marrowin set (firewall " + dot + " marrowin-script/memory/vc " + dot + " reverse-cache)_"
             : skills;
  out += "\n\n## Contexts to recall\n\n";
  out += contexts.empty() ? "1. `" + name + "` (your own)\n" : contexts;
  out += "\n\n## Ground rules\n\n";
  out += "- Memory + version control are a GIVEN: one typed, keyworded fact per memo in\n";
  out += "  context `" + name + "`; every file you save is versioned " + dash + " edit fearlessly, never\n";
  out += "  check in by hand.\n";
  out += "- Never touch `.Marrowin/.contexts/` directly or any `WIKI.md` destructively.\n";
  out += "- When unsure, say so in the channel " + dash + " an honest blocker beats a confident mess.\n";
  return out;
}
