// The callsigns.* family: named agents made of a roster entry, a bot home,
// an identity card (.bot_wad.md) and a memory context seeded with one
// onboarding fact. It keeps no state of its own: it works on the files the
// bot workforce, the chat and the memory verbs use. Mutating verbs preview
// until "--apply", and commit only for the identities that may change the
// configuration (console, cli, mcp).
#pragma once

#include <cstddef>
#include <string>

#include "configurator/verb_row.h"

class Console;

inline constexpr std::size_t kCallsignVerbCount = 7;
extern const VerbRow kCallsignVerbs[kCallsignVerbCount];

// The handler: the verb (trimmed, lower-cased here) and its argument text.
std::string CallsignsModule(Console& console, const std::string& verb, const std::string& args);

void InstallCallsignsFamily();
