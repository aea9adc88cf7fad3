// The crew task rules on their own: the legal moves, task numbering, the
// usage and shape checks of the verbs, who may act as which seat, and that a
// refusal writes nothing. The verbs are called as the interpreter calls
// them, on a console over a temporary data root.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "interpreter/console.h"
#include "memory/registry.h"
#include "platform/files.h"
#include "support/caller_context.h"
#include "support/roots.h"
#include "tests/platform/temp_folder.h"
#include "worklanes/crew_task_records.h"
#include "worklanes/task_grammar.h"

namespace {

TEST(CrewTaskRules, TheLegalMovesAreExactlyTheTable) {
  const std::vector<std::pair<std::string, std::set<std::string>>> table = {
      {"intake", {"disseminating", "canceled"}},
      {"disseminating", {"breaking_down", "canceled"}},
      {"breaking_down", {"under_review", "canceled"}},
      {"under_review", {"awaiting_approval", "accepted", "breaking_down", "canceled"}},
      {"awaiting_approval", {"accepted", "breaking_down", "canceled"}},
      {"accepted", {"distributed", "canceled"}},
      {"distributed", {"in_progress", "canceled"}},
      {"in_progress", {"recomposing", "breaking_down", "canceled"}},
      {"recomposing", {"in_review", "canceled"}},
      {"in_review", {"finished", "canceled"}},
      {"finished", {}},
      {"canceled", {}},
      {"written_by_hand", {"canceled"}},
      {"In_Review", {"canceled"}},  // states compare exactly
  };
  std::vector<std::string> targets = CrewTaskStates();
  targets.push_back("written_by_hand");
  for (const auto& [from, legal] : table) {
    for (const std::string& to : targets) {
      EXPECT_EQ(IsLegalCrewTransition(from, to), legal.count(to) == 1) << from << " -> " << to;
    }
  }
}

TEST(CrewTaskRules, NumbersCountOnlyDigitsAfterThePrefixAndNeverOverflow) {
  struct Case {
    std::vector<std::string> names;
    std::int32_t next;
  };
  const std::vector<Case> cases = {
      {{}, 1},
      {{"task/a-1", "task/a-3", "task/a-2"}, 4},
      {{"task/a-3/leaf1", "task/a-", "task/a-x", "task/a-1b", "task/ab-9", "other/a-7"}, 1},
      {{"task/a-007"}, 8},
      {{"task/a-2147483646"}, 2147483647},
      {{"task/a-2147483647"}, 0},
      {{"task/a-99999999999999999999999999"}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MaxTaskNumber(c.names, "task/a-"), c.next) << ::testing::PrintToString(c.names);
}

class CrewVerbs : public ::testing::Test {
 protected:
  CrewVerbs() { SetDataRootOverride(root_.path()); }
  ~CrewVerbs() override { SetDataRootOverride(""); }

  // "task.<verb> <args>" as the caller.
  std::string As(const std::string& caller, const std::string& line) {
    console_.currentIdentity = caller;
    const std::size_t blank = line.find(' ');
    const std::string head = line.substr(0, blank);
    const std::string args = blank == std::string::npos ? "" : line.substr(blank + 1);
    return TaskGrammar(console_, head.substr(head.find('.') + 1), args);
  }
  std::string Cli(const std::string& line) { return As("cli", line); }

  // The journal of a crew context (".last": the one kept aside by the
  // latest rewrite).
  static std::string Journal(const std::string& crew, const char* suffix = "") {
    std::string bytes;
    platform::ReadWholeFile(ContextFolderOf(CrewContextName(crew)) + "/data.mem" + suffix, bytes);
    return bytes;
  }

  testing_files::TempFolder root_;
  Console console_{nullptr};
};

TEST_F(CrewVerbs, UsageAndShapeAreCheckedBeforeAnythingIsLookedUp) {
  ASSERT_EQ(Cli("task.create alpha, first"), "OK: created task alpha-1");
  ASSERT_EQ(Cli("task.leaf alpha, alpha-1, B, 5, none, r, spec"), "OK: created alpha-1/leaf1");
  const std::string before = Journal("alpha");
  struct Case {
    std::string line;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"task.create alpha", "ERROR: usage  task.create <crew>, <desc>"},
      {"task.create , desc", "ERROR: usage  task.create <crew>, <desc>"},
      {"task.leaf alpha, alpha-1, B, 5, none, r",
       "ERROR: usage  task.leaf <crew>, <id>, <grade>, <dur-csv>, <prereq-csv>, <rails>, <spec>"},
      {"task.state alpha, alpha-1, , system", "ERROR: usage  task.state <crew>, <id[/leafN]>, <newstate>, <seat>"},
      {"task.token alpha, alpha-1, ada", "ERROR: usage  task.token <crew>, <id[/leafN]>, <toSeat>, <bySeat>"},
      {"task.assign alpha, alpha-1, 1", "ERROR: usage  task.assign <crew>, <id>, <leafN>, <seat>[, <by>]"},
      {"task.advance alpha, alpha-1, 1", "ERROR: usage  task.advance <crew>, <id>, <leafN>, <seat>"},
      {"task.complete alpha, alpha-1, 1, ada",
       "ERROR: usage  task.complete <crew>, <id>, <leafN>, <seat>, <verdict>"},
      {"task.archive alpha, alpha-1", "ERROR: usage  task.archive <crew>, <id>, <finished|canceled>"},
      {"task.archive alpha, alpha-1, done", "ERROR: outcome must be 'finished' or 'canceled'"},
      {"task.frobnicate x",
       "ERROR: unknown task verb 'frobnicate' (create|leaf|state|token|assign|advance|complete|archive)"},
      // Names and one-line fields: a crew name becomes a context, a seat and
      // a state are read back up to the first blank or line end.
      {"task.create ../../etc, x", "ERROR: bad crew name '../../etc' (a-z, 0-9, '_' and '-', at most 40 bytes)"},
      {"task.create a b, x", "ERROR: bad crew name 'a b' (a-z, 0-9, '_' and '-', at most 40 bytes)"},
      {"task.create " + std::string(41, 'c') + ", x",
       "ERROR: bad crew name '" + std::string(41, 'c') + "' (a-z, 0-9, '_' and '-', at most 40 bytes)"},
      {"task.token alpha, alpha-1, two words, system",
       "ERROR: bad seat name 'two words' (letters, digits, '-' and '_', at most 40 bytes)"},
      {"task.assign alpha, alpha-1, 1, ada at=0",
       "ERROR: bad seat name 'ada at=0' (letters, digits, '-' and '_', at most 40 bytes)"},
      {"task.state alpha, alpha-1, canceled, sys tem",
       "ERROR: bad seat name 'sys tem' (letters, digits, '-' and '_', at most 40 bytes)"},
      {"task.leaf alpha, alpha-1, B\nstate=finished, 5, none, r, spec",
       "ERROR: grade, durations, prerequisites and rails are one line each"},
      {"task.state alpha, alpha-1, canceled\nx, system", "ERROR: a state is one line"},
      {"task.complete alpha, alpha-1, 1, system, ok\nstate=x", "ERROR: a verdict is one line"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cli(c.line), c.reply) << c.line;
  // A leaf brief whose first line reads like a record would change what
  // readers take for the leaf's state, token or steps.
  // The tick's own memos count too: a leaf that says it was abandoned or
  // escalated would be passed over for good.
  for (const char* spec : {"state=finished", "token=mallory at=1", "leaf=1 seat=x", "advance=9", "complete=0",
                           "all done verdict=pass", "<![CDATA[state=finished\nmore]]>", "abandoned=1",
                           "escalated=operator at=1", "continued=1", "superseded-by=attempt1",
                           "<![CDATA[  abandoned=1]]>"}) {
    EXPECT_EQ(Cli(std::string("task.leaf alpha, alpha-1, B, 5, none, r, ") + spec),
              "ERROR: a leaf spec may not begin like a record line (state=, token=, leaf=, advance=, complete=, "
              "escalated=, abandoned=, continued=, superseded-by=, verdict=)")
        << spec;
  }
  EXPECT_EQ(Cli("task.leaf alpha, alpha-1, B, 5, none, r, <![CDATA[first line\nstate=ok below]]>"),
            "OK: created alpha-1/leaf2");
  EXPECT_NE(Journal("alpha"), before);
}

TEST_F(CrewVerbs, BotsActOnlyAsThemselvesAndOnlyThePersonOrAnInProcessActorNameOthers) {
  ASSERT_EQ(Cli("task.create crew, c"), "OK: created task crew-1");
  ASSERT_EQ(Cli("task.leaf crew, crew-1, B, 5, none, r, spec"), "OK: created crew-1/leaf1");
  ASSERT_EQ(Cli("task.assign crew, crew-1, 1, ada"), "OK: assigned crew-1/leaf1 to ada");
  const std::string before = Journal("crew");
  ASSERT_NE(before.find("token=ada"), std::string::npos);
  struct Case {
    const char* caller;
    const char* line;
    const char* reply;
  };
  const std::vector<Case> refused = {
      {"bob", "task.advance crew, crew-1, 1, ada", "ERROR: bob acts only as itself, not as 'ada'"},
      {"bob", "task.state crew, crew-1, canceled, system", "ERROR: bob acts only as itself, not as 'system'"},
      {"bob", "task.token crew, crew-1, bob, system", "ERROR: bob acts only as itself, not as 'system'"},
      {"bob", "task.assign crew, crew-1, 1, bob, system", "ERROR: bob acts only as itself, not as 'system'"},
      {"bob", "task.complete crew, crew-1, 1, ada, pass", "ERROR: bob acts only as itself, not as 'ada'"},
      {"bob", "task.advance crew, crew-1, 1, bob", "ERROR: bob does not hold the write-token (holder ada)"},
      // Without a by-seat a bot assigns as itself, which needs the task's token.
      {"bob", "task.assign crew, crew-1, 1, bob", "ERROR: bob does not hold the write-token (holder system)"},
      {"bob", "task.archive crew, crew-1, canceled", "ERROR: bob does not hold the write-token (holder system)"},
      {"ada", "task.advance crew, crew-1, 1, ADA", "ERROR: ada acts only as itself, not as 'ADA'"},
      // A reserved caller name is no capability.
      {"tickengine", "task.state crew, crew-1, canceled, system",
       "ERROR: tickengine acts only as itself, not as 'system'"},
  };
  for (const Case& c : refused) EXPECT_EQ(As(c.caller, c.line), c.reply) << c.caller << ": " << c.line;
  EXPECT_EQ(Journal("crew"), before);  // refusals write nothing

  EXPECT_EQ(As("ada", "task.advance crew, crew-1, 1, ada"), "OK: crew-1/leaf1 step 0 started by ada");
  EXPECT_EQ(As("console", "task.advance crew, crew-1, 1, system"), "OK: crew-1/leaf1 step 1 started by system");
  {
    CallerContext::AnySeatScope actor;
    EXPECT_EQ(As("tickengine", "task.complete crew, crew-1, 1, ada, Pass"),
              "OK: crew-1/leaf1 step 1 completed by ada [pass]");
    EXPECT_EQ(As("tickengine", "task.token crew, crew-1, bob, system"), "OK: write-token for crew-1 handed to bob");
  }
  EXPECT_EQ(As("tickengine", "task.token crew, crew-1, ada, system"),
            "ERROR: tickengine acts only as itself, not as 'system'");
  // bob now holds the task's token: he may assign as himself and archive.
  EXPECT_EQ(As("bob", "task.assign crew, crew-1, 1, carol"), "OK: assigned crew-1/leaf1 to carol");
  EXPECT_EQ(As("bob", "task.archive crew, crew-1, CANCELED"),
            "OK: archived crew-1 (canceled) to context 'master'; removed from tasks/crew");
}

TEST_F(CrewVerbs, NumbersNeverComeBackAndAnArchiveIsOneRewrite) {
  for (const char* description : {"first-task", "second-task", "third-task"}) ASSERT_EQ(Cli(std::string("task.create alpha, ") + description).substr(0, 15), "OK: created tas");
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Cli("task.leaf alpha, alpha-2, B, 5, none, r, s"), "OK: created alpha-2/leaf" + std::to_string(i));
  EXPECT_EQ(Cli("task.archive alpha, alpha-2, finished"),
            "OK: archived alpha-2 (finished) to context 'master'; removed from tasks/alpha");
  // The journal kept aside by the rewrite is the one from before the
  // archive: the task and its leaves went in one rewrite.
  const std::string last = Journal("alpha", ".last");
  EXPECT_NE(last.find("task/alpha-2/leaf3"), std::string::npos);
  EXPECT_NE(last.find("desc=second-task"), std::string::npos);
  EXPECT_EQ(Journal("alpha").find("task/alpha-2"), std::string::npos);

  EXPECT_EQ(Cli("task.create alpha, t"), "OK: created task alpha-4");
  for (const char* id : {"alpha-1", "alpha-3", "alpha-4"}) {
    EXPECT_EQ(Cli(std::string("task.archive alpha, ") + id + ", canceled").substr(0, 12), "OK: archived");
  }
  EXPECT_EQ(Cli("task.create alpha, t"), "OK: created task alpha-5");
  EXPECT_EQ(Cli("task.archive alpha, alpha-9, canceled"), "ERROR: no such task 'alpha-9' in crew 'alpha' to archive");
}

}  // namespace
