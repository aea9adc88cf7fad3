// Names the resident's own structures hold before anyone joins under them:
// a node of the tree, a worker the node prompts, a seat a crew may start.
// The rooms that own those structures register a test here at start-up;
// a peer outside loopback never takes a name any test claims (the chat's
// holder check asks ReservedByResident), while the resident's own bots on
// loopback do. It lives below the chat and the node tree so that both are
// callers of one rule (support/chat_name_rule.h compares the names).
//
// Guarded by ChatMutex: registering and asking both expect it held, and a
// test runs under it, so it may read what ChatMutex guards (the node tree,
// the crews' noted seats) but must not take it.
#pragma once

#include <string>

// Whether the name (compared as chat names are: SameChatName) is one the
// registering room holds.
using ReservedNameTest = bool (*)(const std::string& name);

// Adds the test; registering the same test again changes nothing.
void RegisterReservedNames(ReservedNameTest test);

// Whether any registered test claims the name.
bool ReservedByResident(const std::string& name);
