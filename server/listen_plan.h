// Which interfaces the listener serves. Loopback (127.0.0.1 and ::1) unless
// the chat is open to the network: a chat password is set, or the main
// settings file (<data root>/config/Marrowin.cfg) says "server.listen = all";
// then every IPv4 interface, and ::1. Without a password, peers elsewhere
// could do nothing but be refused, so the port is not offered to them at
// all. Decided once, at start-up.
#pragma once

#include <string>

struct ListenPlan {
  bool everyInterface = false;
  std::string word;    // "loopback" or "all", as fsstat:vcstatus reports it
  std::string reason;  // why every interface: "a chat password is set" or "server.listen = all"; "" for loopback
};

// Reads the chat password and the main settings file.
ListenPlan PlanListener();

// What the listening line of the resident's log says of the plan, as it was
// carried out: ipv6Loopback is false only on a machine without IPv6
// loopback, where [::1] was not held.
std::string ListenDescription(const ListenPlan& plan, bool ipv6Loopback);

// The value of "server.listen" in the settings text ("key = value" or
// "key value" lines, "#" and ";" lines skipped, keys in any case); "" when
// the text names none.
std::string ServerListenSetting(const std::string& settingsText);
