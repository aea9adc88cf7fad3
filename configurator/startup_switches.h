// The two startup switches that no backup set covers: login autostart (the
// XDG autostart entry, with or without the browser UI) and the MCP
// registration in Claude Code. Each returns "" when done, else the failure
// text the verbs show; nothing is changed on a failure.
#pragma once

#include <string>

// Autostart on (gui: "boot gui") writes the entry; off removes it (a
// missing entry counts as removed).
std::string SetAutostart(bool on, bool gui);

// Registers the front door as the stdio server "Marrowin" or removes the
// registration. The state is probed first, since Claude Code's command line
// fails when asked to add what exists or remove what does not: already so
// is done; a registration of another program is removed, then added.
std::string SetMcpRegistration(bool on);
