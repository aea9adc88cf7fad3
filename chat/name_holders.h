// The chat's part of the name registry (support/name_registry.h): who of
// the chat holds a name, and the outside peers it registers there. A name
// is held by one connection at a time across every channel, so no one
// receives another's direct messages or answers the gateway in another's
// name.
//
// Holders: a WebSocket member of any channel; a long poll that waits, or
// that read under the name within the live window; and, against a peer
// outside loopback, also any long-poll name at all and every name a holder
// of this machine bears (HeldByThisMachine: bot folders, seats, nodes).
// Guarded by ChatMutex: every function but RegisterChatNameHolders expects
// its caller to hold it.
#pragma once

#include <string>

#include "support/name_registry.h"

class ChatClient;

enum class NameClaim {
  kJoin,         // a WebSocket join; the same client key may take its own name back
  kRegisterBot,  // a WebSocket bot registration (loopback only)
  kPoll,         // a long poll (loopback only); the same name may poll again
};

// Whether the name is held by someone other than the asking client (null
// for a poll). A peer outside loopback (asking->loopback false) meets every
// holder named above; a reconnect with the same client key frees the name
// only from a holder that is itself outside loopback.
bool NameHeld(const std::string& name, const ChatClient* asking, NameClaim claim);

// The wanted name when it is free for the asking loopback client, else the
// first of wanted-2, wanted-3, ... that is.
std::string FreeNameFor(const std::string& wanted, const ChatClient& asking);

// Registers the chat's outside peers with the name registry. Once, at the
// server start; takes ChatMutex.
void RegisterChatNameHolders();
