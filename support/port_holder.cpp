#include "support/port_holder.h"

#include "platform/port_listeners.h"
#include "platform/proc_sockets.h"
#include "platform/socket_owner.h"

std::string ListenAddressText(platform::ListenAddress address, std::uint16_t port) {
  const std::string number = std::to_string(port);
  switch (address) {
    case platform::ListenAddress::kEveryIpv4:
      return "0.0.0.0:" + number;
    case platform::ListenAddress::kLoopbackIpv4:
      return "127.0.0.1:" + number;
    case platform::ListenAddress::kLoopbackIpv6:
      return "[::1]:" + number;
  }
  return number;
}

std::string AddressHolderText(platform::ListenAddress address, std::uint16_t port) {
  const platform::PortListeners listed = platform::ListenersOnPort(port);
  for (const platform::PortListener& listener : listed.listeners) {
    if (!platform::KeepsFromBinding(listener, address)) continue;
    const std::string account = platform::AccountPhrase(listener.uid);
    for (const platform::SocketHolder& holder : platform::FindSocketHolders(listener.inode)) {
      const std::string program = platform::ProgramName(holder.folder);
      return "process " + std::to_string(holder.pid) + (program.empty() ? "" : " (" + program + ")") + " of " +
             account;
    }
    return "a program of " + account +
           (listener.uid == platform::EffectiveUser() ? " that cannot be named from here" : " that this account may not see");
  }
  if (!listed.readable) return "a holder the kernel does not name (" + listed.reason + ")";
  return "a socket that does not listen";
}
