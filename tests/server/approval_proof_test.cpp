// The approval routes against a real resident: each asks the proof the
// chat's operator join asks (the person's own page: its page key and this
// server's Origin on a loopback connection), so a program's bare request,
// another site's page, a page that names our origin without the key, a page
// of an earlier start and a peer elsewhere (127.0.0.2,
// MW_TEST_NARROW_LOOPBACK=1) are refused with the reason, and the page gets
// the route's own answer.
#include <gtest/gtest.h>

#include <string>

#include "copied_resident.h"
#include "server/page_key.h"

using testing_server::Answer;
using testing_server::CopiedResident;
using testing_server::Request;

namespace {

class ApprovalProof : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(resident_.Start()); }
  std::uint16_t port() const { return resident_.port(); }
  std::string OwnOrigin() const { return "Origin: http://127.0.0.1:" + std::to_string(port()) + "\r\n"; }
  std::string OwnPage() const { return testing_server::OwnPageHeaders(port()); }
  std::string Status(const std::string& task) const { return Request(port(), "GET", "/taskforce/status?task=" + task).body; }

  CopiedResident resident_{{"MW_TEST_NARROW_LOOPBACK=1"}};
};

}  // namespace

TEST_F(ApprovalProof, EveryApprovalRouteAsksTheOperatorsPage) {
  // Every route that approves or forces, with the answer its handler gives
  // the operator for a request that names nothing pending.
  const struct {
    const char* method;
    const char* target;
    const char* proven;  // status once the proof is there
  } routes[] = {
      {"POST", "/taskforce/approve?task=ghost", "409 Conflict"},
      {"POST", "/vc/emit?id=999&mode=B", "200 OK"},
      {"GET", "/vc/emit?id=999&mode=B", "200 OK"},
      {"POST", "/vc/approve?id=999&mode=B", "200 OK"},
      {"GET", "/vc/approve?id=999&mode=B", "200 OK"},
  };
  const std::string noProof = "refused: only the operator approves, from this server's own page (Origin http://127.0.0.1:" +
                              std::to_string(port()) + ")";
  const struct {
    const char* who;
    std::string headers;
    const char* from;
    std::string error;
  } strangers[] = {
      {"a program with no header (curl, a bot's shell line)", "", "", noProof},
      {"a caller that names itself the operator or a terminal", "X-Mrw-Caller: operator\r\nX-Mrw-Tty: 1\r\n", "",
       noProof},
      {"a page of another site", "Origin: http://evil.example\r\n", "", "refused: cross-origin request"},
      {"a cross-site request that names no origin", "Sec-Fetch-Site: cross-site\r\n", "", "refused: cross-site request"},
      {"a page that names this server's origin without the page key (another holder of the address)", OwnOrigin(),
       "", "refused: no page key (only a page this mw served to this machine's browser has it; open "
           "http://127.0.0.1:" + std::to_string(port()) + "/)"},
      {"a page of an earlier start", OwnOrigin() + "X-Mrw-Page-Key: " + std::string(64, 'f') + "\r\n", "",
       kStalePageKey},
      {"a program that read the page key but sends no Origin", "X-Mrw-Page-Key: " + testing_server::PageKey(port()) + "\r\n",
       "", noProof},
      {"a peer elsewhere with the page's headers", OwnPage(), "127.0.0.2", "loopback only"},
  };
  for (const auto& route : routes) {
    for (const auto& stranger : strangers) {
      const Answer refused = Request(port(), route.method, route.target, stranger.headers, "", stranger.from);
      EXPECT_EQ(refused.status, "403 Forbidden") << route.method << " " << route.target << ": " << stranger.who;
      EXPECT_EQ(refused.body, "{\"ok\":false,\"error\":\"" + stranger.error + "\"}")
          << route.method << " " << route.target << ": " << stranger.who;
    }
    const Answer proven = Request(port(), route.method, route.target, OwnPage());
    EXPECT_EQ(proven.status, route.proven) << route.method << " " << route.target << " " << proven.body;
  }
}

TEST_F(ApprovalProof, ABareRequestLeavesATaskforceUnapprovedAndThePageApprovesIt) {
  ASSERT_EQ(Request(port(), "POST", "/taskforce/prepare?task=tfy&meistro=lead", "", "ship it").status, "200 OK");
  // The meistro has no crew: one atomic piece and the plan is green.
  ASSERT_EQ(Request(port(), "POST", "/taskforce/atomic?task=tfy&piece=1").status, "200 OK");
  ASSERT_NE(Status("tfy").find("\"greenlit\":true"), std::string::npos) << Status("tfy");

  const Answer bare = Request(port(), "POST", "/taskforce/approve?task=tfy");
  EXPECT_EQ(bare.status, "403 Forbidden");
  EXPECT_NE(Status("tfy").find("\"approved\":false"), std::string::npos) << Status("tfy");

  const Answer named = Request(port(), "POST", "/taskforce/approve?task=tfy", OwnOrigin() + "Sec-Fetch-Site: same-origin\r\n");
  EXPECT_EQ(named.status, "403 Forbidden");
  EXPECT_NE(Status("tfy").find("\"approved\":false"), std::string::npos) << Status("tfy");

  const Answer page = Request(port(), "POST", "/taskforce/approve?task=tfy", OwnPage() + "Sec-Fetch-Site: same-origin\r\n");
  EXPECT_EQ(page.status, "200 OK");
  EXPECT_EQ(page.body, "{\"ok\":true}");
  EXPECT_NE(Status("tfy").find("\"approved\":true"), std::string::npos) << Status("tfy");
}
