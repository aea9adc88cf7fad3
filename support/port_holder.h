// Who keeps a resident from an address of its port, in words for the
// person who started it: the account that holds the listening socket there
// (its name and uid) and, where this account may see it, the program (its
// pid and command name), as the kernel and /proc tell it
// (platform/port_listeners.h, platform/proc_sockets.h). No state is kept;
// any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/net.h"

// "127.0.0.1:P", "0.0.0.0:P" or "[::1]:P".
std::string ListenAddressText(platform::ListenAddress address, std::uint16_t port);

// "process 4242 (python3) of another account (nobody, uid 65534)", "process
// 77 (mw) of this account (alice, uid 1000)", "a program of another account
// (nobody, uid 65534) that this account may not see" (of this account: "...
// that cannot be named from here", from another user namespace), or, when the kernel
// lists no listener there (a socket bound without listening, or one gone
// since), "a socket that does not listen".
std::string AddressHolderText(platform::ListenAddress address, std::uint16_t port);
