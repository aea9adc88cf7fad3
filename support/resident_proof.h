// The proof every client gives itself before a token, a command line, piped
// input, an MCP message or terminal input leaves it for a resident: the
// connection to 127.0.0.1 at the port was taken by a socket of this account,
// and every socket listening where it went is one the data root's record
// (resident_record.h) names, which holds in every pid and user namespace of
// this network namespace; a record of an older resident, which names no
// sockets, is met when the process it names, still the one started then,
// holds the other end. A port held by
// another account, by another process of this account (a resident of
// another data root, a program that took the port when the resident
// stopped) or by a process no record names is refused before a byte of the
// request goes out. A GET /health probe carries nothing secret and may go
// either way; every other request goes on a proven connection only.
//
// The data root is DataRoot(): the client's own, as its "--conf" names it.
// No state is kept; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/connection_holder.h"
#include "platform/net.h"

// What the proof of one connection found.
struct ResidentProof {
  enum class Verdict {
    kProven,     // the data root's resident holds the other end
    kUnproven,   // something else does: `holder` says what
    kNotTaken,   // nothing took the connection in time (a frozen or a silent listener): nothing answers
  };
  Verdict verdict = Verdict::kUnproven;
  // Who holds the port, for the refusal: "another account (nobody, uid
  // 65534)", "process 4242 (python3) of this account", ...
  std::string holder;
  // kProven: what the record named, the proof's ground.
  platform::NamedHolder resident;
};

// Proves a connection this process opened to the port, waiting up to
// acceptWaitMs for the listener to take it.
ResidentProof ProveResident(const platform::Socket& connection, std::uint16_t port, int acceptWaitMs);

// The refusal, without "ERROR: ": "port P is held by <holder> (not the
// resident of <data root>); nothing was sent".
std::string UnprovenResidentText(std::uint16_t port, const ResidentProof& proof);

// A connection to the resident of the port, proven before anything is sent.
struct ResidentConnection {
  enum class Reach {
    kProven,      // socket is the resident's
    kNotReached,  // nothing listens, or nothing took the connection in time: nothing was sent
    kUnproven,    // refusal says who holds the port; nothing was sent
  };
  Reach reach = Reach::kNotReached;
  platform::Socket socket;         // valid only when kProven
  platform::NamedHolder resident;  // kProven: what the data root's record named
  std::string refusal;             // kUnproven: UnprovenResidentText
};

// Connects to 127.0.0.1 at the port (connect, send and receive time-outs of
// timeoutMs, as platform::ConnectLoopback) and proves the connection,
// waiting as long again for the resident to take it.
ResidentConnection ConnectToResident(std::uint16_t port, int timeoutMs);
