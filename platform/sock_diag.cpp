#include "platform/sock_diag.h"

#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/retrying_calls.h"

namespace platform {
namespace {

// An owned descriptor, closed when the object dies.
struct OwnedLink {
  int fd;
  ~OwnedLink() { CloseKeepingErrno(fd); }
};

}  // namespace

bool ExchangeSockDiag(const inet_diag_req_v2& request, bool dump, const SockDiagAnswer& each) {
  OwnedLink link{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (link.fd < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
  ask.request = request;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(link.fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof ask)) return false;
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    ssize_t got;
    do {
      got = ::recv(link.fd, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    bool answered = false;
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, static_cast<unsigned>(got));
         message = NLMSG_NEXT(message, got)) {
      if (message->nlmsg_type == NLMSG_DONE) return true;
      if (message->nlmsg_type == NLMSG_ERROR) return false;
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      answered = true;
      if (!each(*message, *static_cast<const inet_diag_msg*>(NLMSG_DATA(message)))) return true;
    }
    // A request for one socket has its one answer in the first datagram.
    if (!dump) return answered;
  }
}

}  // namespace platform
