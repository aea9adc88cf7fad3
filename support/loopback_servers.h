// Whether this process may use a server it connected to on a loopback
// address: only when the kernel shows that server's end held by this
// account, or by an account the main settings name in
// "net.loopbackaccounts" (names or uids, separated by commas or blanks),
// for servers that commonly run as an account of their own (a system-wide
// embeddings server). Every client of the program asks here, after its
// connect and before its first byte: a refused connection is closed
// unused. A connection to an address outside loopback is not judged.
// The decision itself is platform::JudgeOtherEnd's, the one that also
// decides who an accepted peer is (platform/peer_account.h).
// The setting is read afresh at each call; no state; any thread.
#pragma once

#include <string>

#include "platform/net.h"
#include "platform/peer_account.h"

inline constexpr const char kLoopbackAccountsKey[] = "net.loopbackaccounts";

// The judgement of one connection this process opened.
struct ServerVerdict {
  bool use = false;  // the holder is this account or a named one, or the address is not loopback
  platform::OtherEnd end;
  // When not used, why, naming the holder and the setting that would let
  // it be used: "127.0.0.1:11434 is held by another account (nobody, uid
  // 65534); set net.loopbackaccounts = nobody to use it".
  std::string refusal;
  // For another account's server, the setting's line that would let it be
  // used: "set net.loopbackaccounts = nobody to use it"; else empty.
  std::string advice;
  // ServerHolderText of the end, filled only by a caller that shows it, and
  // while the connection is open (a holder that has let go is not seen).
  std::string holder;
};

// Judges the connection, waiting up to acceptWaitMs for the server to
// accept it (its socket has no holder before).
ServerVerdict JudgeServer(const platform::Socket& connection, int acceptWaitMs);

// "127.0.0.1:11434", "[::1]:11434": the other end as a message names it.
std::string EndpointText(const platform::OtherEnd& end);

// Who holds the other end, for a status line, with its program where this
// account may see it: "this account (root, uid 0), program ollama",
// "another account (nobody, uid 65534)", "another account (nobody, uid
// 65534), named by net.loopbackaccounts".
std::string ServerHolderText(const platform::OtherEnd& end);
