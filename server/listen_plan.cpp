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
    plan.reason = "a chat password is set";
  } else if (ServerListenSetting(settings) == "all") {
    plan.reason = "server.listen = all";
  }
  plan.everyInterface = !plan.reason.empty();
  plan.word = plan.everyInterface ? "all" : "loopback";
  return plan;
}

std::string ListenDescription(const ListenPlan& plan, bool ipv6Loopback) {
  if (plan.everyInterface) {
    return std::string(ipv6Loopback ? "every IPv4 interface and [::1]"
                                    : "every IPv4 interface (this machine has no IPv6 loopback)") +
           ": " + plan.reason;
  }
  return std::string(ipv6Loopback ? "loopback only (127.0.0.1 and [::1])"
                                  : "loopback only (127.0.0.1; this machine has no IPv6 loopback)") +
         ": set a chat password or server.listen = all to serve the network";
}
