// Names the resident's own structures hold before anyone joins under them:
// a node of the tree, a worker the node prompts, a seat a crew may start.
// The rooms that own those structures register a test here at start-up;
// a peer outside loopback never takes a name any test claims
// (chat/name_holders.h), while the resident's own bots on loopback do.
//
// Guarded by ChatMutex: registering and asking both expect it held, and a
// test runs under it, so it may read what ChatMutex guards (the node tree,
// the crews' noted seats) but must not take it.
#pragma once

#include <string>

// Whether the name (compared as chat names are, letters folded) is one the
// registering room holds.
using ReservedNameTest = bool (*)(const std::string& name);

// Adds the test; registering the same test again changes nothing.
void RegisterReservedNames(ReservedNameTest test);

// Whether any registered test claims the name.
bool ReservedByResident(const std::string& name);
