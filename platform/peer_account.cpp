#include "platform/peer_account.h"

#include <algorithm>
#include <atomic>

#include "platform/growing_pause.h"
#include "platform/proc_sockets.h"
#include "platform/standard_streams.h"

namespace platform {
namespace {

// The kinds that turn a loopback address into an outside peer, each with
// what its one notice says after the reason; a kind says so once per
// process, whichever thread meets it first.
struct RefusedKind {
  PeerKind kind;
  const char* consequence;
  std::atomic<bool> told;
};

RefusedKind gRefusedKinds[] = {
    {PeerKind::kOtherAccount, "it is served as a peer from outside, as is every other account's", {false}},
    {PeerKind::kNotShown, "it is served as a peer from outside, as is every loopback peer the kernel cannot name", {false}},
    {PeerKind::kUnreadable, "loopback peers are served as peers from outside until it can", {false}},
};

// Writes the notice of the kind when it is the kind's first; the reason is
// worked out only then (naming an account reads the password database).
template <typename Reason>
void TellOnce(PeerKind kind, Reason reason) {
  for (RefusedKind& row : gRefusedKinds) {
    if (row.kind != kind || row.told.exchange(true)) continue;
    WriteStandardError("Marrowin: " + reason() + ": " + row.consequence + "\n");
  }
}

// The owner of a server's end once a process holds it: a socket still in
// the listener's queue has no inode, and is asked for again until the
// deadline. An answer that is not about a queued socket ends the wait.
SocketOwner AcceptedOwner(const Socket& connection, int acceptWaitMs) {
  GrowingPause pause(acceptWaitMs);
  SocketOwner owner = OtherEndOwner(connection);
  while (owner.found && owner.inode == 0 && pause.Next()) owner = OtherEndOwner(connection);
  return owner;
}

}  // namespace

PeerKind ClassifyPeer(bool loopbackAddress, const SocketOwner& owner, unsigned account,
                      const std::vector<unsigned>& named) {
  if (!loopbackAddress) return PeerKind::kOutsideAddress;
  if (!owner.readable) return PeerKind::kUnreadable;
  if (!owner.found || owner.inode == 0) return PeerKind::kNotShown;
  if (owner.uid == account) return PeerKind::kThisAccount;
  return std::find(named.begin(), named.end(), owner.uid) != named.end() ? PeerKind::kNamedAccount
                                                                          : PeerKind::kOtherAccount;
}

OtherEnd JudgeOtherEnd(const Socket& connection, ConnectionSide side, const std::vector<unsigned>& named,
                       int acceptWaitMs) {
  OtherEnd end;
  if (!PeerEndpoint(connection, end.address, end.port)) {
    end.owner.reason = "the connection has no other end";
    return end;
  }
  // The test setting that narrows loopback may only take trust away: for
  // a peer it makes an outside one, but for a server it would leave a
  // loopback connection unjudged.
  const bool accepted = side == ConnectionSide::kAccepted;
  if (!(accepted ? CountsAsLoopbackPeer(end.address) : IsLoopbackAddress(end.address))) {
    end.kind = PeerKind::kOutsideAddress;
    return end;
  }
  end.owner = accepted ? OtherEndOwner(connection) : AcceptedOwner(connection, acceptWaitMs);
  end.kind = ClassifyPeer(true, end.owner, EffectiveUser(), accepted ? std::vector<unsigned>{} : named);
  return end;
}

bool IsLoopbackPeerOfThisAccount(const Socket& connection) {
  const OtherEnd end = JudgeOtherEnd(connection, ConnectionSide::kAccepted);
  const SocketOwner& owner = end.owner;
  switch (end.kind) {
    case PeerKind::kThisAccount:
      return true;
    case PeerKind::kOtherAccount:
      TellOnce(end.kind, [&] {
        return "a loopback peer of " + AccountName(owner.uid) + " connected to the resident of " +
               AccountName(EffectiveUser());
      });
      break;
    case PeerKind::kNotShown:
      TellOnce(end.kind, [&] {
        return "the kernel shows no process holding a loopback peer's socket (" +
               (owner.found ? std::string("its maker closed it") : owner.reason) + ")";
      });
      break;
    case PeerKind::kUnreadable:
      TellOnce(end.kind, [&] { return "cannot tell which account holds a loopback peer's socket: " + owner.reason; });
      break;
    case PeerKind::kNamedAccount:
    case PeerKind::kOutsideAddress:
      break;
  }
  return false;
}

std::string SocketHolderProgram(unsigned long long inode) {
  for (const SocketHolder& holder : FindSocketHolders(inode))
    if (std::string name = ProgramName(holder.folder); !name.empty()) return name;
  return "";
}

}  // namespace platform
