#include "configurator/callsign_files.h"

#include "bots/bot_home.h"
#include "chat/callsigns.h"
#include "configurator/config_file_write.h"
#include "support/text.h"

std::vector<std::string> ReadCallsignRoster() {
  std::vector<std::string> names;
  std::string text;
  if (!ReadRegularFile(CallsignListPath(), text)) return names;
  for (const std::string& line : SplitLines(text)) {
    const std::string name = Trim(line);
    if (!name.empty() && name[0] != '#') names.push_back(name);
  }
  return names;
}

std::string BotWadPath(const std::string& name) { return BotsRootPath() + "/" + name + "/.bot_wad.md"; }
