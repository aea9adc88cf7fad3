#include "platform/peer_account.h"

#include <atomic>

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

}  // namespace

PeerKind ClassifyPeer(bool loopbackAddress, const SocketOwner& owner, unsigned account) {
  if (!loopbackAddress) return PeerKind::kOutsideAddress;
  if (!owner.readable) return PeerKind::kUnreadable;
  if (!owner.found || owner.inode == 0) return PeerKind::kNotShown;
  return owner.uid == account ? PeerKind::kThisAccount : PeerKind::kOtherAccount;
}

bool IsLoopbackPeerOfThisAccount(const Socket& connection, const std::string& peerAddress) {
  if (!CountsAsLoopbackPeer(peerAddress)) return false;
  const SocketOwner owner = OtherEndOwner(connection);
  const PeerKind kind = ClassifyPeer(true, owner, EffectiveUser());
  switch (kind) {
    case PeerKind::kThisAccount:
      return true;
    case PeerKind::kOtherAccount:
      TellOnce(kind, [&] {
        return "a loopback peer of " + AccountName(owner.uid) + " connected to the resident of " +
               AccountName(EffectiveUser());
      });
      break;
    case PeerKind::kNotShown:
      TellOnce(kind, [&] {
        return "the kernel shows no process holding a loopback peer's socket (" +
               (owner.found ? std::string("its maker closed it") : owner.reason) + ")";
      });
      break;
    case PeerKind::kUnreadable:
      TellOnce(kind, [&] { return "cannot tell which account holds a loopback peer's socket: " + owner.reason; });
      break;
    case PeerKind::kOutsideAddress:
      break;
  }
  return false;
}

}  // namespace platform
