// An empty or blank path is an error on every door of the real resident:
// the words of mw (verbs whose path is a word or an element, enrol, watch,
// the listing) exit 1 with an ERROR, and the routes that take a folder
// answer 400; nothing is enrolled, watched or made. The resident runs on a
// free loopback port with its own data root and is stopped at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../server/test_server.h"
#include "mw_process.h"
#include "support/paths.h"

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

TEST(BlankPaths, EveryDoorRefusesAPathOfNothing) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  const std::string project = world.work() + "/project";
  std::filesystem::create_directories(project);
  std::ofstream(project + "/a.txt") << "a\n";
  ASSERT_EQ(testing_mw::AnswerOf(world.Run(port, {"enroll", project})).rfind("OK: enrolled", 0), 0u);

  const std::pair<std::string, std::string> blanks[] = {{"", ""}, {" ", "%20"}, {"\t", "%09"}};  // and in a query
  for (const auto& [blank, encoded] : blanks) {
    const std::vector<std::vector<std::string>> lines = {
        {"fsmk:file", blank},
        {"fsmk:file", "<path>" + blank + "</path><content>x</content>"},
        {"fsmk:file", "<path>" + blank + "</path><content><![CDATA[x]]></content>"},
        {"fsmk:dir", "<path>" + blank + "</path>"},
        {"fsvctl:checkin", "<path>" + blank + "</path><content>x</content>"},
        {"fs:rm", blank},
        {"fs:move", "a.txt", blank},
        {"fsraw:copy", project + "/a.txt", blank},
        {"enroll", blank},
        {"watch", blank},
        {"dir", "<path>" + blank + "</path>"},
    };
    for (const std::vector<std::string>& words : lines) {
      const MwRun run = world.Run(port, words);
      EXPECT_EQ(run.exitCode, 1) << words.front() << " [" << words.back() << "] " << run.out;
      EXPECT_EQ(testing_mw::WithoutNotices(run.err).rfind("ERROR: ", 0), 0u) << words.front() << " " << run.err;
    }
    for (const char* route : {"/vc/add", "/vc/unenroll"}) {
      for (const std::string& target : {std::string(route) + "?dir=" + encoded, std::string(route)}) {
        const testing_server::Answer answer = testing_server::Request(port, "POST", target, "", blank);
        EXPECT_EQ(answer.status, "400 Bad Request") << target << " " << answer.body;
        EXPECT_NE(answer.body.find("dir required"), std::string::npos) << answer.body;
      }
    }
  }

  const std::string stores = testing_mw::AnswerOf(world.Run(port, {"fsstat:stores"}));
  EXPECT_EQ(stores.rfind("OK: 1 store(s)", 0), 0u) << stores;
  EXPECT_EQ(testing_mw::AnswerOf(world.Run(port, {"watches"})).rfind("OK: 0 watched file(s)", 0), 0u);
  EXPECT_EQ(testing_mw::AnswerOf(world.Run(port, {"dir"})),
            "OK: 1 file(s) in " + project + "  (f = file, t = tombstoned)\n  f  v1\ta.txt\n");
  for (const std::string& root : {world.conf(), world.work()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string name = entry.path().filename();
      EXPECT_FALSE(IsBlankPath(name) || name.find('<') != std::string::npos) << entry.path();
    }
  }
}

}  // namespace
