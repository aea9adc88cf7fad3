// One exchange with the kernel's socket diagnostics (netlink sock_diag) of
// TCP sockets: a request for one socket by its four addresses, or a dump
// of every socket in some states. What the answers mean is the callers'
// (socket_owner.cpp: who holds the other end of a connection;
// port_listeners.cpp: who listens on a port). Nothing outside platform/
// includes this: it speaks the kernel's own structures.
// No state is kept; any thread.
#pragma once

#include <linux/inet_diag.h>
#include <linux/netlink.h>

#include <functional>

namespace platform {

// Receives one answer: its netlink message (for the attributes after the
// answer, which nlmsg_len bounds) and the answer itself. False ends the
// exchange early, as a success.
using SockDiagAnswer = std::function<bool(const nlmsghdr& message, const inet_diag_msg& answer)>;

// Sends the request (dump: NLM_F_DUMP, the kernel answers until it is
// done; else one answer or none) and hands each answer to `each`. False
// when the kernel cannot be asked or gave no whole answer (an error
// message, a cut exchange); a request for one socket that the kernel does
// not find is false too.
bool ExchangeSockDiag(const inet_diag_req_v2& request, bool dump, const SockDiagAnswer& each);

}  // namespace platform
