// The README's list of the routes every peer may reach is the route table's
// open rows, no more and no fewer; and each route it lists answers a peer
// from elsewhere (a real resident, the peer at 127.0.0.2) with something
// other than the 403 that every other route gives such a peer.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "open_chat_peers.h"
#include "server/route_table.h"

namespace {

// The README's paragraph and list of public routes, up to the line that
// closes them.
std::string PublicRoutesText() {
  const std::string readme = open_chat::ReadFile(std::string(MW_SOURCE_DIR) + "/README.md");
  const std::size_t start = readme.find("The public routes answer every peer");
  const std::size_t end = readme.find("The WebSocket chat is no route of the table", start);
  if (start == std::string::npos || end == std::string::npos) return std::string();
  return readme.substr(start, end - start);
}

// Every `METHOD /path` the text names.
std::set<std::string> ListedRoutes(const std::string& text) {
  static const std::regex kRoute("`((?:GET|POST|GET POST|ANY) /[^`]*)`");
  std::set<std::string> routes;
  for (std::sregex_iterator it(text.begin(), text.end(), kRoute), end; it != end; ++it) routes.insert((*it)[1]);
  return routes;
}

TEST(PublicRoutesReadme, ListsTheOpenRowsOfTheRouteTable) {
  const std::vector<std::string> table = PublicRoutes();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(ListedRoutes(PublicRoutesText()), std::set<std::string>(table.begin(), table.end()));
}

TEST(PublicRoutesReadme, APeerFromElsewhereReachesEveryListedRoute) {
  open_chat::Resident::Options options;
  options.password = false;
  open_chat::Resident resident(options);
  ASSERT_TRUE(resident.Healthy());
  const std::set<std::string> listed = ListedRoutes(PublicRoutesText());
  ASSERT_FALSE(listed.empty());
  for (const std::string& route : listed) {
    const std::size_t blank = route.rfind(' ');
    std::string method = route.substr(0, route.find(' '));
    if (method == "ANY") method = "GET";
    std::string path = route.substr(blank + 1);
    if (path.back() == '*') path.back() = 'x';
    const testing_server::Answer answer = testing_server::Request(resident.port(), method, path, "", "", "127.0.0.2");
    EXPECT_FALSE(answer.status.empty()) << route;
    EXPECT_NE(answer.status, "403 Forbidden") << route << ": " << answer.body;
  }
  // The route an earlier list named, which no row holds.
  EXPECT_EQ(testing_server::Request(resident.port(), "GET", "/manual", "", "", "127.0.0.2").status, "404 Not Found");
  EXPECT_EQ(testing_server::Request(resident.port(), "GET", "/nodes/list", "", "", "127.0.0.2").status,
            "403 Forbidden");
}

}  // namespace
