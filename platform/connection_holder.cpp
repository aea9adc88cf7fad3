#include "platform/connection_holder.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/growing_pause.h"
#include "platform/marked_processes.h"
#include "platform/port_listeners.h"
#include "platform/proc_sockets.h"
#include "platform/socket_access.h"
#include "platform/socket_owner.h"

namespace platform {
namespace {

// Whether the named process, still the one started at its start time,
// holds the socket.
bool NamedProcessHolds(const ProcessIdentity& named, unsigned long long inode) {
  if (named.pid <= 0) return false;
  const ProcFolder folder = OpenProcFolder(named.pid);
  ProcessStat stat;
  // Read through the folder before the descriptors: from here on the
  // folder can show no other process.
  if (!ReadProcessStatAt(folder.fd(), stat) || stat.start != named.start) return false;
  return !DescriptorOfSocket(folder, inode).empty();
}

// What the port's listeners say of a connection to 127.0.0.1.
struct ListenerLook {
  bool readable = false;
  std::string reason;
  bool allNamed = false;                // at least one listens there, and each is named
  std::optional<PortListener> stranger;  // one that listens there and is not named
};

ListenerLook LookAtListeners(const Socket& connection, const std::vector<unsigned long long>& named) {
  ListenerLook look;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(SocketAccess::Fd(connection), reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
    look.reason = "the connection does not go to 127.0.0.1";
    return look;
  }
  const PortListeners listed = ListenersOnPort(ntohs(peer.sin_port));
  if (!listed.readable) {
    look.reason = listed.reason;
    return look;
  }
  look.readable = true;
  bool any = false;
  for (const PortListener& listener : listed.listeners) {
    if (!TakesLoopbackIpv4(listener)) continue;
    any = true;
    if (std::find(named.begin(), named.end(), listener.inode) == named.end()) {
      look.stranger = listener;
      return look;
    }
  }
  look.allNamed = any;
  return look;
}

}  // namespace

ConnectionHolder FindConnectionHolder(const Socket& connection, const NamedHolder& named, int acceptWaitMs) {
  ConnectionHolder holder;
  GrowingPause pause(acceptWaitMs);
  SocketOwner owner;
  for (;;) {
    owner = OtherEndOwner(connection);
    if (!owner.found) {
      holder.reason = owner.reason;
      return holder;
    }
    holder.uid = owner.uid;
    // The account is known while the connection still waits in the queue.
    if (owner.uid != EffectiveUser()) {
      holder.verdict = ConnectionHolder::Verdict::kAnotherAccount;
      return holder;
    }
    if (owner.inode != 0) break;
    if (!pause.Next()) {
      holder.verdict = ConnectionHolder::Verdict::kNotAccepted;
      return holder;
    }
  }
  // An accept makes the socket's file before it puts it among the
  // process's descriptors: for a moment the kernel shows an inode that no
  // process holds yet. Only a holder that is not the named process
  // decides against it.
  const auto proven = [&] {
    holder.verdict = ConnectionHolder::Verdict::kNamedProcess;
    holder.pid = named.process.pid;
    return holder;
  };
  // Named by its listeners, the process is never looked for by its pid:
  // when they do not prove it, only who holds the other end is said.
  ProcessIdentity byPid = named.process;
  if (!named.listeners.empty()) {
    const ListenerLook look = LookAtListeners(connection, named.listeners);
    if (!look.readable) {
      holder.reason = look.reason;
      return holder;
    }
    if (look.allNamed) return proven();
    if (look.stranger && look.stranger->uid != EffectiveUser()) {
      holder.verdict = ConnectionHolder::Verdict::kAnotherAccount;
      holder.uid = look.stranger->uid;
      return holder;
    }
    byPid = ProcessIdentity{};
  }
  for (;;) {
    if (NamedProcessHolds(byPid, owner.inode)) return proven();
    for (const SocketHolder& found : FindSocketHolders(owner.inode)) {
      // The named process, whose descriptor came in since the look above.
      if (found.pid == byPid.pid && NamedProcessHolds(byPid, owner.inode)) return proven();
      holder.verdict = ConnectionHolder::Verdict::kOtherProcess;
      holder.pid = found.pid;
      holder.program = ProgramName(found.folder);
      return holder;
    }
    if (!pause.Next()) {
      holder.verdict = ConnectionHolder::Verdict::kOtherProcess;
      return holder;
    }
  }
}

}  // namespace platform
