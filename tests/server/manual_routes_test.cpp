// /manual/list and /manual/page read docs/manual beside the executable.
#include <gtest/gtest.h>

#include <cstdlib>

#include "server/server.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "test_server.h"

using testing_server::Request;
using testing_server::Shared;

// One test: the folder beside the test executable is shared by every run.
TEST(ManualRoutes, MissingFolderThenPages) {
  std::uint16_t port = Shared().port();
  std::string docs = JoinPath(WebRoot(), "docs");
  std::string folder = JoinPath(docs, "manual");
  ASSERT_FALSE(PathExists(docs)) << "leftover " << docs;

  testing_server::Answer list = Request(port, "GET", "/manual/list");
  EXPECT_EQ(list.status, "200 OK");
  EXPECT_EQ(list.body, "{\"ok\":true,\"pages\":[]}");
  testing_server::Answer missing = Request(port, "GET", "/manual/page?name=grep");
  EXPECT_EQ(missing.status, "404 Not Found");
  EXPECT_EQ(missing.body, "no such manual page: grep.md");

  ASSERT_TRUE(MakeDirectories(JoinPath(folder, "guide")));
  WriteFileBytes(JoinPath(folder, "watch.md"), "## Watch \xe2\x80\x94 file events \r\nbody\n");
  WriteFileBytes(JoinPath(folder, "Zeta.md"), "no heading here\n");
  WriteFileBytes(JoinPath(folder, "empty.md"), "");
  WriteFileBytes(JoinPath(folder, "notes.txt"), "# not a page\n");
  WriteFileBytes(JoinPath(folder, ".hidden.md"), "# hidden\n");
  WriteFileBytes(JoinPath(folder, "guide/intro.md"), "# Intro\n");

  list = Request(port, "GET", "/manual/list");
  EXPECT_EQ(list.body,
            "{\"ok\":true,\"pages\":[{\"name\":\"Zeta\",\"title\":\"\"},{\"name\":\"empty\",\"title\":\"\"},"
            "{\"name\":\"watch\",\"title\":\"Watch \xe2\x80\x94 file events\"}]}");

  struct Case {
    const char* query;
    const char* status;
    const char* body;
  } cases[] = {
      {"name=watch", "200 OK", "## Watch \xe2\x80\x94 file events \r\nbody\n"},
      {"name=watch.md", "200 OK", "## Watch \xe2\x80\x94 file events \r\nbody\n"},
      {"name=WATCH.MD", "404 Not Found", "no such manual page: WATCH.MD.md"},
      {"name=../x", "400 Bad Request", "bad page name"},
      {"name=.hidden", "400 Bad Request", "bad page name"},
      {"name=", "400 Bad Request", "bad page name"},
      {"name=guide/intro", "404 Not Found", "no such manual page: guideintro.md"},
      {"name=empty", "404 Not Found", "no such manual page: empty.md"},
  };
  for (const Case& c : cases) {
    testing_server::Answer answer = Request(port, "GET", std::string("/manual/page?") + c.query);
    EXPECT_EQ(answer.status, c.status) << c.query;
    EXPECT_EQ(answer.body, c.body) << c.query;
  }
  EXPECT_NE(Request(port, "GET", "/manual/page?name=watch").head.find("text/markdown; charset=utf-8"),
            std::string::npos);
  std::system(("rm -rf '" + docs + "'").c_str());
}
