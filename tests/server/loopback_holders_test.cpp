// One judgement of every loopback connection, in both directions, over each
// form a loopback connection takes: IPv4 (127.0.0.1), IPv6 (::1), and IPv4
// through a dual-stack IPv6 socket (::ffff:127.0.0.1, as Python, Node and
// Java open it by default), for a program of this account and one of
// another account (nobody). Inbound, a real resident's command door serves
// this account's client (200) and turns the other's away (403); outbound,
// the embeddings client uses this account's server and sends the other's
// nothing, saying which setting would let it, and the HTTPS client not even
// its TLS greeting. Needs root to play the other account; those rows are
// skipped otherwise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "../cli/chat_resident.h"
#include "../memory/embed_stand_in.h"
#include "another_account.h"
#include "memory/embed_client.h"
#include "platform/net.h"
#include "platform/socket_owner.h"
#include "support/http_client.h"
#include "test_server.h"

namespace {

using testing_embed::EmbedStandIn;

// A client socket of the family connected to the address at the port, or
// -1; the caller closes it.
int ConnectFrom(int family, const char* address, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage to{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(to);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &v4.sin_addr);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(to);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &v6.sin6_addr);
    length = sizeof v6;
  }
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The status line of a command sent to the resident's command door.
std::string ExecStatus(int family, const char* address, std::uint16_t port) {
  platform::Socket socket(ConnectFrom(family, address, port));
  const std::string body = ">fs:read nosuch";
  const std::string request = "POST /console/exec?bot=cli HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  if (!socket.Valid() || !platform::SendAll(socket, request)) return "<no connection>";
  platform::SetReceiveTimeout(socket, testing_server::kAnswerWaitMs);
  const std::string answer = platform::ReceiveAll(socket, 4096);
  return answer.substr(0, answer.find("\r\n"));
}

struct Form {
  const char* name;
  int family;           // of the client's socket
  const char* address;  // it connects to
};

const Form kForms[] = {
    {"AF_INET 127.0.0.1", AF_INET, "127.0.0.1"},
    {"AF_INET6 ::1", AF_INET6, "::1"},
    {"AF_INET6 ::ffff:127.0.0.1", AF_INET6, "::ffff:127.0.0.1"},
};

}  // namespace

TEST(LoopbackHolders, TheResidentServesThisAccountsClientsAndNoOtherInEveryForm) {
  testing_chat::ChatResident resident;
  ASSERT_EQ(resident.Get("/health").status, "200 OK");
  const std::uint16_t port = resident.port();
  for (const Form& form : kForms) {
    EXPECT_EQ(ExecStatus(form.family, form.address, port), "HTTP/1.1 200 OK") << form.name << ", this account";
    if (!testing_account::Possible()) continue;
    testing_account::AnotherAccount other([&] { return ExecStatus(form.family, form.address, port); });
    EXPECT_EQ(other.Report(), "HTTP/1.1 403 Forbidden") << form.name << ", another account";
    EXPECT_TRUE(other.Release()) << form.name;
  }
  // The same through a real dual-stack client: Python's socket.AF_INET6.
  if (::access("/usr/bin/python3", X_OK) != 0) return;
  const char* python = R"(import socket, sys
client = socket.socket(socket.AF_INET6)
client.connect(('::ffff:127.0.0.1', int(sys.argv[1])))
body = b'>fs:read nosuch'
client.sendall(b'POST /console/exec?bot=cli HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n'
               b'Connection: close\r\n\r\n%s' % (len(body), body))
print(client.makefile('rb').readline().decode().strip())
)";
  const testing_mw::MwRun run = resident.world().RunArgs({"/usr/bin/python3", "-c", python, std::to_string(port)});
  EXPECT_EQ(run.out, "HTTP/1.1 200 OK\n") << run.err;
}

// The server's end may be the dual-stack socket too: a server listening on
// ::ffff:127.0.0.1 holds the IPv4 connection of a client of 127.0.0.1.
TEST(LoopbackHolders, TheEmbeddingsClientUsesThisAccountsServerAndSendsNoOtherAByteInEveryForm) {
  testing_server::TempRoot root;  // its settings name no other account
  const struct {
    const char* name;
    const char* listens;  // the stand-in's address
    const char* host;     // the client's setting
    const char* shown;    // the server's end as the refusal names it
  } rows[] = {
      {"AF_INET 127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"AF_INET6 ::1", "::1", "::1", "[::1]"},
      {"AF_INET6 ::ffff:127.0.0.1 (the client's socket dual-stack)", "127.0.0.1", "::ffff:127.0.0.1",
       "[::ffff:127.0.0.1]"},
      {"AF_INET 127.0.0.1 (the server's socket dual-stack)", "::ffff:127.0.0.1", "127.0.0.1", "127.0.0.1"},
  };
  const std::string prompt = "secret merger with acme on friday";
  for (const auto& row : rows) {
    for (const bool asNobody : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (asNobody ? ", another account" : ", this account"));
      if (!EmbedStandIn::Possible(asNobody)) continue;
      EmbedStandIn server(row.listens, asNobody);
      ASSERT_NE(server.Port(), 0);
      EmbedSettings settings;
      settings.host = row.host;
      settings.port = server.Port();
      std::vector<float> vector;
      std::string refusal;
      const bool embedded = EmbedClient(prompt, settings, vector, &refusal);
      ASSERT_TRUE(server.Saw(1));
      const std::vector<std::string> seen = server.Connections();
      if (!asNobody) {
        EXPECT_TRUE(embedded);
        EXPECT_EQ(vector.size(), 64u);
        EXPECT_EQ(refusal, "");
        EXPECT_NE(seen.back().find("\"prompt\":\"" + prompt + "\""), std::string::npos) << seen.back();
        continue;
      }
      EXPECT_FALSE(embedded);
      const std::string nobody = platform::AccountLoginName(65534);
      EXPECT_EQ(refusal, std::string(row.shown) + ":" + std::to_string(settings.port) + " is held by another account (" +
                             (nobody.empty() ? "" : nobody + ", ") + "uid 65534); set net.loopbackaccounts = " +
                             (nobody.empty() ? "65534" : nobody) + " to use it");
      for (const std::string& bytes : seen) EXPECT_EQ(bytes, "") << "the other account received a request";
    }
  }
}

// Over HTTPS the judgement comes before the TLS greeting: another account's
// server on the signature feed's address receives not one byte, while this
// account's receives the greeting (which a server that speaks no TLS then
// leaves unanswered).
TEST(LoopbackHolders, AnotherAccountsFeedServerIsSentNotEvenATlsGreeting) {
  testing_server::TempRoot root;
  for (const bool asNobody : {false, true}) {
    SCOPED_TRACE(asNobody ? "another account" : "this account");
    if (!EmbedStandIn::Possible(asNobody)) continue;
    EmbedStandIn server("127.0.0.1", asNobody);
    ASSERT_NE(server.Port(), 0);
    StreamedGetRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/list.txt";
    // The greeting goes unanswered: the handshake ends with the connect
    // time-out, and the server then reads the greeting to its end.
    request.connectTimeoutMs = 1000;
    const StreamedGetOutcome outcome = StreamedGet(request, [](long, const char*, std::size_t) { return true; });
    ASSERT_TRUE(server.Saw(1));
    const std::string received = server.Connections().front();
    if (!asNobody) {
      EXPECT_EQ(outcome.end, StreamedGetEnd::kFailed);
      EXPECT_NE(received, "") << "the greeting did not arrive: the probe would not see one";
      continue;
    }
    EXPECT_EQ(outcome.end, StreamedGetEnd::kRefused);
    EXPECT_NE(outcome.refusal.find("127.0.0.1:" + std::to_string(server.Port()) + " is held by another account"),
              std::string::npos)
        << outcome.refusal;
    EXPECT_EQ(received, "");
  }
}
