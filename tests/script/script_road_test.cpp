// Script lines and record queries as a user types them: the real mw on the
// command-line road ("--port 0"), lines piped in, replies on standard output,
// and the turns the lines left in the console's turn log.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "support/disk_io.h"
#include "tests/cli/mw_process.h"

namespace {

using testing_mw::Input;
using testing_mw::MwRun;
using testing_mw::MwWorld;

struct RoadCase {
  const char* name;
  std::string lines;        // piped in, one command per line
  std::string expected;     // standard output
  std::string errors = "";  // standard error: the replies that failed
};

// Files for the query cases: a named note with flags, a plain readme twice
// under two folders, and a body with mixed case.
const std::string kStoreSetUp =
    "fsmk:file <path>docs/release.md</path><content><![CDATA[---\nname: release-notes\nmetadata:\n  type: note, "
    "Review\n---\nShip the Mutex fix\n]]></content>\n"
    "fsmk:file <path>readme.md</path><content>plain</content>\n"
    "fsmk:file <path>old/readme.md</path><content>older</content>\n";
const std::string kSetUpReplies = "OK: created file docs/release.md v1\nOK: created file readme.md v1\n"
                                  "OK: created file old/readme.md v1\n";

class ScriptRoadTest : public ::testing::TestWithParam<RoadCase> {
 protected:
  // A generous bound: a busy machine may take a while over the 16 MiB value.
  MwRun Pipe(const std::string& lines) { return world_.Run(0, {}, Input::kText, lines, 120000); }
  // The console's turn log: the one turnlog-*.md in the primary store root.
  std::string TurnLog() const {
    const std::string folder = world_.conf() + "/fs";
    DIR* dir = opendir(folder.c_str());
    std::string text;
    if (dir == nullptr) return text;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("turnlog-", 0) == 0) ReadFileBytes(folder + "/" + name, text);
    }
    closedir(dir);
    return text;
  }
  MwWorld world_;
};

TEST_P(ScriptRoadTest, RepliesAsTyped) {
  const RoadCase& c = GetParam();
  MwRun run = Pipe(c.lines);
  ASSERT_TRUE(run.finished) << run.err;
  EXPECT_EQ(run.out, c.expected) << c.lines << "\nstderr: " << run.err;
  EXPECT_EQ(run.err, c.errors) << c.lines;
  EXPECT_EQ(run.exitCode, c.errors.empty() ? 0 : 1) << c.lines;
}

const std::string kHalt = "ERROR: step limit reached (runaway loop?) \xe2\x80\x94 script halted\n";

INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptRoadTest,
    ::testing::Values(
        RoadCase{"variables_vanish_with_the_line", "{ x = 5 }\n{ x }\n", "OK\n=\n"},
        RoadCase{"echo_forms", "{ 3 + 4 }\n{ [1, [2, 3], 4] }\n{ 7 / 2; 7 % 0; -7 % 2; 7.9 % 2 }\n{ -\"abc\" }\n",
                 "= 7\n= [1, 2, 3, 4]  (4)\n= 3.5\n= 0\n= -1\n= 1\n= -0\n"},
        RoadCase{"loops_count_inclusive", "1..3 { n }\n3..1 { n }\nfor (i = 1..3) { i = 10; i }\n",
                 "= 1\n= 2\n= 3\n= 3\n= 2\n= 1\n= 10\n= 10\n= 10\n"},
        RoadCase{"scopes", "{ x = 1; { x = 2 }; x }\n{ { y = 1 }; y }\n", "= 2\n=\n"},
        RoadCase{"runaway_loops_halt_once", "while (1) { }\n{ while (1) { }; while (1) { } }\n", "", kHalt + kHalt},
        RoadCase{"registers_read_the_previous_reply", "{ [\"a\", \"b\", \"c\"] }\n{ $#; $0; $3; $[..][1..] }\n",
                 "= [a, b, c]  (3)\n= 3\n= a\n= \n= [b, c]  (2)\n"},
        RoadCase{"turn_references", "{ 1 }\n{ 2 }\n{ #[1].cmd; #[0].nosuch }\n", "= 1\n= 2\n= { 1; }\n="
                 "\n"},
        RoadCase{"slices_clamp", "{ x = [\"a\",\"b\",\"c\",\"d\"]; x[1..2]; x[2..]; x[..1]; x[3..1]; x[-5..1]; x[-1] }\n",
                 "= [b, c]  (2)\n= [c, d]  (2)\n= [a, b]  (2)\n= []  (0)\n= [a, b]  (2)\n=\n"},
        RoadCase{"queries_over_front_matter", kStoreSetUp + "?( flags(\"review\") )\n?( \"readme\" )\n",
                 kSetUpReplies +
                     "OK: 1 match(es)\n  release-notes  [note,review]  <docs/release.md>\n"
                     "OK: 2 match(es)\n  readme.md  <old/readme.md>\n  readme.md  <readme.md>\n"},
        // The console's turn log (a file in the store root, holding the
        // typed lines) becomes a record whenever the watcher takes it in,
        // early or late: the cases do not depend on when.
        RoadCase{"query_fields",
                 kStoreSetUp + "?( body(\"mutex\") && !name(\"turnlog-*\") )\n"
                               "?( name(\"*.md\") && !path(\"old/*\") )\n?( 1 % 0 )\n",
                 kSetUpReplies +
                     "OK: 1 match(es)\n  release-notes  [note,review]  <docs/release.md>\n"
                     "OK: 1 match(es)\n  readme.md  <readme.md>\nOK: no match\n"},
        RoadCase{"queries_inside_scripts",
                 kStoreSetUp + "{ ids = ?( path(\"*readme*\") ); ids; numrecs() > 2 && numrecs() < 5 }\n",
                 kSetUpReplies + "= [readme.md, readme.md]  (2)\n= 1\n"},
        RoadCase{"missing_action", "{ action(nope) }\n", "", "ERROR: no action named 'nope' (promote one first)\n"}),
    [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

// The canonical text of a line is its turn's command, and the value's
// tokens are the turn's tokens, kept whole.
TEST_F(ScriptRoadTest, TurnsTakeTheCanonicalTextAndTheValue) {
  MwRun run = Pipe("{ x=1+2 }\nif (0) { 1 }\n{ i-- }\n{ \"a b\" }\n?( (name(\"a*\") && !deleted()) )\n");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.out, "OK\nOK\nOK\n= a b\nOK: no match\n");
  const std::string log = TurnLog();
  EXPECT_NE(log.find("\t{ x = (1 + 2); }\t3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tif (0) { 1; }\t0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\t{ i--; }\t-1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\t{ ^\"^a b^\"^; }\ta b\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\t?( (name(^\"^a*^\"^) && !deleted()) )\n"), std::string::npos) << log;
}

// Trees too deep to print or run are refused with one reply and no turn;
// values and output stop at their limit instead of eating memory.
TEST_F(ScriptRoadTest, LimitsRefuseOrHalt) {
  std::string deep = "{ ";
  for (int i = 0; i < 5000; ++i) deep += "1+";
  deep += "1 }\n";
  std::string deepQuery = "?( ";
  for (int i = 0; i < 3000; ++i) deepQuery += "!";
  deepQuery += "deleted() )\n";
  MwRun run = Pipe(deep + deepQuery + "{ x = [\"0123456789abcdef\"]; while (1) { x = [x, x] } }\n");
  ASSERT_TRUE(run.finished) << run.err;
  const std::string refusal =
      "ERROR: expression nested deeper than 1000 levels \xe2\x80\x94 not run\n";
  EXPECT_EQ(run.err, refusal + refusal + "ERROR: a value passed 16 MiB \xe2\x80\x94 script halted\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(TurnLog().find("1 + 1"), std::string::npos);
}

// Actions that replay themselves stop at the nesting bound, and a line never
// replays more than its budget of lines.
TEST_F(ScriptRoadTest, SelfReplayingActionsStop) {
  std::string twice = "---\nname: action_twice\n---\nfssys:actionrun twice\nfssys:actionrun twice\n";
  std::string wide = "---\nname: action_wide\n---\n";
  for (int i = 0; i < 30; ++i) wide += "fssys:actionrun wide\n";
  MwRun run = Pipe("fsmk:file <path>action_twice.md</path><content><![CDATA[" + twice + "]]></content>\n" +
                   "fssys:actionrun twice\n");
  ASSERT_TRUE(run.finished) << run.err;
  const std::string depth = "ERROR: actions nest deeper than 8 replays \xe2\x80\x94 replay stopped\n";
  std::size_t depthErrors = 0;
  for (std::size_t at = run.err.find(depth); at != std::string::npos; at = run.err.find(depth, at + 1)) ++depthErrors;
  EXPECT_EQ(depthErrors, 256u);  // two lines per level, eight levels

  run = Pipe("fsmk:file <path>action_wide.md</path><content><![CDATA[" + wide + "]]></content>\n" +
             "fssys:actionrun wide\n");
  ASSERT_TRUE(run.finished) << run.err;
  const std::string lines =
      "ERROR: more than 10000 replayed lines in one command line \xe2\x80\x94 replay stopped\n";
  EXPECT_NE(run.err.find(lines), std::string::npos);
  EXPECT_EQ(run.err.find(lines), run.err.rfind(lines)) << "the line bound is reported once";
}

}  // namespace
