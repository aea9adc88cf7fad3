// Who holds a chat name. A name is held by one connection at a time across
// every channel, so no one receives another's direct messages or answers the
// gateway in another's name. Names are compared as they read
// (support/chat_name_rule.h): "Alice", "alice" and "аlice" with a Cyrillic
// "а" are one name.
//
// Holders: a WebSocket member of any channel; a long poll that waits, or
// that read under the name within the live window; and, against a peer
// outside loopback, also any long-poll name at all, every bot folder and
// every name the resident's own structures hold (support/reserved_names.h).
// Guarded by ChatMutex: every function expects its caller to hold it.
#pragma once

#include <string>

class ChatClient;

// The system's text for a refused claim.
inline constexpr const char* kNameInUse = "ERROR: name in use";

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

// Whether a WebSocket member outside loopback holds the name: a name the
// resident is about to give one of its own structures (a node's worker, a
// bot it starts) is refused then, so no outside peer that joined first
// receives what is meant for it.
bool HeldByOutsidePeer(const std::string& name);

// The wanted name when it is free for the asking loopback client, else the
// first of wanted-2, wanted-3, ... that is.
std::string FreeNameFor(const std::string& wanted, const ChatClient& asking);
