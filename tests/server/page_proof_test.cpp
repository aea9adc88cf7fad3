// The one decision of who the person's own page is, through the route table:
// the page key (right, of an earlier start, missing) against the browser's
// marks (none, this server's Origin, another Origin, Sec-Fetch-Site, the
// Sec-Fetch-Mode that Node's fetch sends alone) on a route of each class. An
// Origin or a Sec-Fetch header never grants anything alone; a client that
// shows no browser keeps today's answers. The pages carry the key only to a
// navigation of this machine's browser.
#include <gtest/gtest.h>

#include <string>

#include "server/access_rule.h"
#include "server/page_key.h"
#include "server/page_routes.h"
#include "server/route_table.h"
#include "support/interpreter_bridge.h"

namespace {

HttpRequest PageProofRequest(const std::string& method, const std::string& target, const std::string& headers,
                             bool loopback = true) {
  HttpRequest request;
  request.method = method;
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.query = target.substr(question + 1);
  request.head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:4567\r\n" + headers + "\r\n";
  request.loopback = loopback;
  request.peerAddress = loopback ? "127.0.0.1" : "192.0.2.7";
  request.serverPort = 4567;
  return request;
}

// What a route gave: "ok" when the access rule let the request through to
// its handler, else the refusal's reason.
std::string PageProofOutcome(const HttpAnswer& answer) {
  if (answer.status != "403 Forbidden") return "ok";
  const std::string prefix = "{\"ok\":false,\"error\":\"";
  return answer.body.rfind(prefix, 0) == 0 ? answer.body.substr(prefix.size(), answer.body.size() - prefix.size() - 2)
                                           : answer.body;
}

}  // namespace

TEST(PageProof, KeyMarksAndRouteClasses) {
  InstallInterpreterBridge(nullptr);
  const std::string right = "X-Mrw-Page-Key: " + PageKey() + "\r\n";
  const std::string stale = "X-Mrw-Page-Key: " + std::string(64, '0') + "\r\n";
  const std::string ours = "Origin: http://127.0.0.1:4567\r\n";
  const std::string noKey =
      "refused: no page key (only a page this mw served to this machine's browser has it; open "
      "http://127.0.0.1:4567/)";
  const std::string noOperator =
      "refused: only the operator approves, from this server's own page (Origin http://127.0.0.1:4567)";
  const std::string ok = "ok", cross = "refused: cross-origin request", site = "refused: cross-site request";
  // One route of each class: a door of this machine's clients, a route of
  // the pages alone, an approval, a public route.
  const char* const routes[] = {"POST /console/exec?bot=cli", "GET /vc/pending", "POST /vc/approve?id=1&mode=B",
                                "GET /health"};
  const struct {
    const char* who;
    std::string headers;
    std::string loopback, page, approval, open;
  } rows[] = {
      {"a program (mw, curl, a bot)", "", ok, noKey, noOperator, ok},
      {"Node's fetch: the MCP SDK", "Sec-Fetch-Mode: cors\r\n", ok, noKey, noOperator, ok},
      {"a program that read the page", right, ok, ok, noOperator, ok},
      {"a page naming our origin without the key (another holder of the address)", ours, noKey, noKey, noKey, ok},
      {"a same-origin fetch without the key", "Sec-Fetch-Site: same-origin\r\n", noKey, noKey, noOperator, ok},
      {"a user-typed navigation without the key", "Sec-Fetch-Site: none\r\nSec-Fetch-Dest: document\r\n", noKey,
       noKey, noOperator, ok},
      {"a leftover script's request without the key", "Sec-Fetch-Dest: empty\r\n", noKey, noKey, noOperator, ok},
      {"another site's page", "Origin: http://evil.example\r\n", cross, cross, cross, ok},
      {"another site's page with the key", right + "Origin: http://evil.example\r\n", cross, cross, cross, ok},
      {"a cross-site fetch with the key", right + "Sec-Fetch-Site: cross-site\r\n", site, site, site, ok},
      {"the person's page fetching", right + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Dest: empty\r\n", ok, ok,
       noOperator, ok},
      {"the person's page posting", right + ours + "Sec-Fetch-Site: same-origin\r\n", ok, ok, ok, ok},
      {"a page of an earlier start", stale + ours, kStalePageKey, kStalePageKey, kStalePageKey, kStalePageKey},
      {"a program with a key of an earlier start", stale, kStalePageKey, kStalePageKey, kStalePageKey,
       kStalePageKey},
  };
  for (const auto& row : rows) {
    const std::string* expected[] = {&row.loopback, &row.page, &row.approval, &row.open};
    for (int i = 0; i < 4; ++i) {
      const std::string route = routes[i];
      const std::size_t blank = route.find(' ');
      const HttpRequest request = PageProofRequest(route.substr(0, blank), route.substr(blank + 1), row.headers);
      EXPECT_EQ(PageProofOutcome(DispatchRequest(request)), *expected[i]) << row.who << " -> " << route;
    }
  }
  // Nothing from a peer outside loopback makes it this machine's, the
  // page's headers included.
  for (const char* target : {"/console/exec?bot=cli", "/vc/approve?id=1&mode=B"}) {
    const HttpRequest outside = PageProofRequest("POST", target, right + ours, false);
    EXPECT_EQ(DispatchRequest(outside).status, "403 Forbidden") << target;
  }
}

// The key is at the head of a page only when this machine's browser
// navigated to it; every page forbids other pages a handle on it.
TEST(PageProof, OnlyANavigationOfThisMachinesBrowserGetsTheKey) {
  const std::string element = "<meta name=\"mw-page-key\" content=\"" + PageKey() + "\">";
  ASSERT_EQ(PageKey().size(), 64u);
  const struct {
    const char* who;
    std::string headers;
    bool loopback;
    bool keyed;
  } cases[] = {
      {"a typed address", "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n", true,
       true},
      {"a link on our page", "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Dest: document\r\n", true, true},
      {"a program (curl)", "", true, true},
      {"a script's fetch('/')", "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Dest: empty\r\n", true, false},
      {"a frame", "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Dest: iframe\r\n", true, false},
      {"another site's link", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: document\r\n", true, false},
      {"another site's form", "Origin: http://evil.example\r\nSec-Fetch-Dest: document\r\n", true, false},
      {"two answers to what it fetches", "Sec-Fetch-Dest: document\r\nSec-Fetch-Dest: empty\r\n", true, false},
      {"a browser elsewhere", "Sec-Fetch-Site: none\r\nSec-Fetch-Dest: document\r\n", false, false},
  };
  for (const auto& c : cases) {
    const HttpAnswer page = IndexPageRoute(PageProofRequest("GET", "/", c.headers, c.loopback));
    EXPECT_EQ(page.status, "200 OK") << c.who;
    EXPECT_EQ(page.body.find(element) != std::string::npos, c.keyed) << c.who;
    EXPECT_EQ(page.body.find("mw-page-key") != std::string::npos, c.keyed) << c.who;
    EXPECT_EQ(page.headers, "Cross-Origin-Opener-Policy: same-origin\r\n") << c.who;
  }
}
