#include "platform/connection_holder.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/marked_processes.h"
#include "platform/proc_sockets.h"
#include "platform/socket_owner.h"

namespace platform {
namespace {

// How often the kernel is asked whether the listener took the connection
// yet: a resident's accept comes within microseconds, so the first looks
// are close together; a listener that is slow costs a few looks a second.
constexpr std::chrono::microseconds kFirstLook{50};
constexpr std::chrono::microseconds kLongestLook{5000};

// The command name of the process, without its line feed.
std::string ProgramOf(const ProcFolder& folder) {
  std::string name = ReadProcText(folder, "comm");
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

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

}  // namespace

ConnectionHolder FindConnectionHolder(const Socket& connection, const ProcessIdentity& named, int acceptWaitMs) {
  ConnectionHolder holder;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(acceptWaitMs, 0));
  std::chrono::microseconds pause = kFirstLook;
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
    if (std::chrono::steady_clock::now() + pause > deadline) {
      holder.verdict = ConnectionHolder::Verdict::kNotAccepted;
      return holder;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestLook);
  }
  // An accept makes the socket's file before it puts it among the
  // process's descriptors: for a moment the kernel shows an inode that no
  // process holds yet. Only a holder that is not the named process
  // decides against it.
  const auto proven = [&] {
    holder.verdict = ConnectionHolder::Verdict::kNamedProcess;
    holder.pid = named.pid;
    return holder;
  };
  for (;;) {
    if (NamedProcessHolds(named, owner.inode)) return proven();
    for (const SocketHolder& found : FindSocketHolders(owner.inode)) {
      // The named process, whose descriptor came in since the look above.
      if (found.pid == named.pid && NamedProcessHolds(named, owner.inode)) return proven();
      holder.verdict = ConnectionHolder::Verdict::kOtherProcess;
      holder.pid = found.pid;
      holder.program = ProgramOf(found.folder);
      return holder;
    }
    if (std::chrono::steady_clock::now() + pause > deadline) {
      holder.verdict = ConnectionHolder::Verdict::kOtherProcess;
      return holder;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestLook);
  }
}

}  // namespace platform
