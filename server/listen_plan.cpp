#include "server/listen_plan.h"

#include "chat/chat_names.h"
#include "support/disk_io.h"
#include "support/roots.h"
#include "support/text.h"

std::string ServerListenSetting(const std::string& settingsText) {
  std::string value;
  for (const std::string& raw : SplitLinesRaw(settingsText)) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::size_t cut = line.find('=');
    if (cut == std::string::npos) cut = line.find_first_of(" \t");
    if (cut == std::string::npos) continue;
    if (ToLowerCopy(Trim(line.substr(0, cut))) != "server.listen") continue;
    value = ToLowerCopy(Trim(line.substr(cut + 1)));
  }
  return value;
}

ListenPlan PlanListener() {
  ListenPlan plan;
  std::string settings;
  (void)ReadFileBytes(MainConfigPath(), settings);
  if (!ReadChatPassword().empty()) {
    plan.everyInterface = true;
    plan.description = "every interface: a chat password is set";
  } else if (ServerListenSetting(settings) == "all") {
    plan.everyInterface = true;
    plan.description = "every interface: server.listen = all";
  } else {
    plan.description =
        "loopback only (127.0.0.1 and [::1]): set a chat password or server.listen = all to serve the network";
  }
  plan.word = plan.everyInterface ? "all" : "loopback";
  return plan;
}
