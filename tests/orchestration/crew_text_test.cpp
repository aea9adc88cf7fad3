// The text rules of crews and the tick: spawn plans, memo fields and
// states, the topics the tick will splice into a line, checkout records and
// takeover answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orchestration/crew_names.h"
#include "orchestration/crew_plan.h"
#include "orchestration/escalation.h"
#include "orchestration/spawn_plan.h"
#include "orchestration/tick_memos.h"

namespace {

std::string ShownPlan(const PlanReading& reading) {
  if (!reading.error.empty()) return reading.error;
  std::string shown;
  for (const SpawnSeat& seat : reading.seats) shown += seat.seatSuffix + "=" + seat.seatRole + " ";
  return shown;
}

TEST(CrewPlans, EntriesDefaultsAndLimits) {
  std::string thirtyTwo, thirtyThree;
  for (int i = 0; i < 32; ++i) thirtyTwo += "x" + std::to_string(i) + ":haiku,";
  thirtyThree = thirtyTwo + "y:opus";
  const std::string defaults = "o1=opus s1=sonnet h1=haiku h2=haiku ";
  const std::string malformed = "malformed plan entry '";
  const struct {
    std::string crew, plan, shown;
  } cases[] = {
      {"alpha", "", defaults},
      {"alpha", ",,,", defaults},
      {"alpha", "o1:opus,,h9:haiku,", "o1=opus h9=haiku "},
      {"alpha", "o1:opus,o1:opus", "o1=opus o1=opus "},
      {"alpha", "o1:opus, s1:sonnet", malformed + " s1:sonnet' (want <suffix>:<role>, both plain tokens a-z0-9_-)"},
      {"alpha", "o1:opus,s1", malformed + "s1' (want <suffix>:<role>, both plain tokens a-z0-9_-)"},
      {"alpha", "s1:", malformed + "s1:' (want <suffix>:<role>, both plain tokens a-z0-9_-)"},
      {"alpha", "s1:a:b", malformed + "s1:a:b' (want <suffix>:<role>, both plain tokens a-z0-9_-)"},
      {"alpha", "s/1:opus", malformed + "s/1:opus' (want <suffix>:<role>, both plain tokens a-z0-9_-)"},
      // The seat name crew-suffix may not pass 40 bytes.
      {std::string(35, 'c'), "abcd:opus", "abcd=opus "},
      {std::string(35, 'c'), "abcde:opus", malformed + "abcde:opus' (want <suffix>:<role>, both plain tokens a-z0-9_-)"},
      {"alpha", thirtyTwo, ""},
      {"alpha", thirtyThree, "plan too large (max 32 seats)"},
      {"alpha", thirtyTwo + "bad", malformed + "bad' (want <suffix>:<role>, both plain tokens a-z0-9_-)"},
  };
  for (const auto& c : cases) {
    const PlanReading reading = ParseSpawnPlan(c.crew, c.plan);
    if (c.plan == thirtyTwo) {
      EXPECT_EQ(reading.seats.size(), 32u);
      EXPECT_TRUE(reading.error.empty());
      continue;
    }
    EXPECT_EQ(ShownPlan(reading), c.shown) << c.plan;
  }
}

TEST(CrewPlans, CrewNamesAndSeats) {
  for (const std::string& good : std::vector<std::string>{"alpha", "a-b_c9", std::string(40, 'z')}) EXPECT_TRUE(IsCrewName(good)) << good;
  for (const std::string& bad :
       std::vector<std::string>{"", "Alpha", "al pha", "a/b", "operator", "server", "tickengine", std::string(41, 'z')})
    EXPECT_FALSE(IsCrewName(bad)) << bad;
  EXPECT_TRUE(IsStandardSeat("alpha", "alpha-h2"));
  EXPECT_FALSE(IsStandardSeat("alpha", "alpha-x9"));
  EXPECT_FALSE(IsStandardSeat("alpha", "alpha-h2-2"));
  EXPECT_FALSE(IsStandardSeat("alp", "alpha-h2"));
  const struct {
    std::string seat;
    char letter;
    std::string model;
  } seats[] = {{"alpha-h2", 'h', "haiku"}, {"alpha-s1", 's', "sonnet"}, {"alpha-o1", 'o', "opus"},
               {"alpha-f1", 'f', "fable"}, {"alpha-", '?', "haiku"},   {"solo", '?', "haiku"}};
  for (const auto& s : seats) {
    EXPECT_EQ(SeatTierLetter(s.seat), s.letter) << s.seat;
    EXPECT_EQ(SeatModelClass(s.seat), s.model) << s.seat;
  }
}

TEST(TickMemos, FieldsStatesAndTopics) {
  const struct {
    std::string text, key, value;
  } fields[] = {
      {"leaf=2 seat=alpha-h1 at=1700", "seat=", "alpha-h1"},
      {"leaf=2 seat=alpha-h1 at=1700", "at=", "1700"},
      {"leaf=2 xseat=alpha-h1", "seat=", ""},
      {"leaf=2 9seat=a seat=b", "seat=", "b"},
      {"{\"seq\":4,\"ts\":99,\"bot\":\"x\"}", "\"ts\":", "99,\"bot\":\"x\"}"},
      {"state=done\r\nnext", "state=", "done"},
      {"", "state=", ""},
      {"plain words", "", "plain"},
  };
  for (const auto& f : fields) EXPECT_EQ(ExtractMemoField(f.text, f.key), f.value) << f.text << " / " << f.key;

  std::string state;
  std::uint64_t at = 0;
  EXPECT_FALSE(ParseStateMemo({"token=system at=5", "leaf=1 seat=a at=6"}, state, at));
  EXPECT_TRUE(ParseStateMemo({"state=accepted by=a at=10", "token=b at=11", "state=in_progress by=b at=12x"}, state, at));
  EXPECT_EQ(state, "in_progress");
  EXPECT_EQ(at, 12u);
  EXPECT_TRUE(ParseStateMemo({"state=intake by=system at=99999999999999999999999"}, state, at));
  EXPECT_EQ(at, UINT64_MAX);  // saturates, never wraps

  EXPECT_EQ(SpecLineValue("OK: memo 1/1 [design]\ngrade=B\n  dur=5,10  \nprereq=none", "dur="), "5,10");
  EXPECT_EQ(SpecLineValue("grade=B", "prereq="), "");

  for (const char* ok : {"task/alpha-1", "task/alpha-1/leaf2", "task/a.b_c-9/leaf10/attempt3"})
    EXPECT_TRUE(IsTickTopic(ok)) << ok;
  for (const char* bad : {"task/", "task/a b", "task/a,b", "task/alpha-1/leaf", "task/alpha-1/leafx",
                                 "task/alpha-1/leaf2/other1", "task/alpha-1/leaf2/attempt1/x", "tasks/alpha-1",
                                 "task/alpha-1/leaf2\n"})
    EXPECT_FALSE(IsTickTopic(bad)) << bad;
}

TEST(TakeoverText, CheckoutRecordsAndExactLeafNumbers) {
  std::string value;
  EXPECT_TRUE(CheckoutField(R"({"leafId":"7/leaf2","path":"src/my file.c","at":1})", "path", value));
  EXPECT_EQ(value, "src/my file.c");
  EXPECT_TRUE(CheckoutField(R"({"leafId":"7/leaf2","path":"a\\b\"c\u00e9","at":1})", "path", value));
  EXPECT_EQ(value, "a\\b\"c\xc3\xa9");
  EXPECT_FALSE(CheckoutField(R"({"leafId":"7/leaf2","path":"unterminated)", "path", value));
  EXPECT_FALSE(CheckoutField(R"({"leafId":"7/leaf2"})", "path", value));

  // An answer names its leaf by the full key; by the bare number only where
  // that is allowed (the holder waits for no other leaf of the number).
  const std::string restart = "TAKEOVER RESTART leaf=";
  const struct {
    std::string text, key;
    std::int32_t leaf;
    bool bare, found;
  } answers[] = {
      {"TAKEOVER RESTART leaf=7/leaf1", "7/leaf1", 1, false, true},
      {"TAKEOVER RESTART leaf=7/leaf12", "7/leaf1", 1, false, false},
      {"TAKEOVER RESTART leaf=17/leaf1", "7/leaf1", 1, false, false},
      {"TAKEOVER RESTART leaf=7/leaf12 and TAKEOVER RESTART leaf=7/leaf1.", "7/leaf1", 1, false, true},
      {"{\"detail\":\"TAKEOVER RESTART leaf=a-1/leaf3\"}", "a-1/leaf3", 3, false, true},
      {"TAKEOVER RESTART leaf=1", "7/leaf1", 1, false, false},
      {"TAKEOVER RESTART leaf=1", "7/leaf1", 1, true, true},
      {"TAKEOVER RESTART leaf=1.", "7/leaf1", 1, true, true},
      {"TAKEOVER RESTART leaf=12", "7/leaf1", 1, true, false},
      // A bare number that is the start of another task's key is that key.
      {"TAKEOVER RESTART leaf=1/leaf2", "7/leaf1", 1, true, false},
      {"TAKEOVER RESTART leaf=1x/leaf2", "7/leaf1", 1, true, false},
      {"TAKEOVER RESTART leaf=1.5/leaf2", "7/leaf1", 1, true, false},
      {"TAKEOVER RESTART leaf=", "7/leaf1", 1, true, false},
      {"TAKEOVER CONTINUE leaf=7/leaf1", "7/leaf1", 1, true, false},
  };
  for (const auto& a : answers)
    EXPECT_EQ(AnswerNamesLeaf(a.text, restart, a.key, a.leaf, a.bare), a.found) << a.text << " bare " << a.bare;
}

TEST(CrewPlans, RuleMessagesReachTheSeatsACrewHas) {
  const std::vector<CrewSeat> defaults =
      ReadCrewSeats("alpha-o1:opus,alpha-s1:sonnet,alpha-h1:haiku,alpha-h2:haiku");
  const std::vector<CrewSeat> fableAndHaiku = ReadCrewSeats("beta-f1:fable,beta-h1:haiku");
  const std::vector<CrewSeat> ownNames = ReadCrewSeats("gamma-lead:opus,gamma-w1:haiku,gamma-s9:custom");
  const struct {
    std::string crew;
    const std::vector<CrewSeat>* seats;
    std::string suffix, to;
  } rows[] = {
      // No seats recorded: the standard names.
      {"alpha", nullptr, "f1", "alpha-f1"},
      // The default plan has no fable seat: its lead stands in.
      {"alpha", &defaults, "f1", "alpha-o1"},
      {"alpha", &defaults, "f2", "alpha-o1"},
      {"alpha", &defaults, "o1", "alpha-o1"},
      {"alpha", &defaults, "s1", "alpha-s1"},
      {"alpha", &defaults, "h1", "alpha-h1"},
      {"beta", &fableAndHaiku, "f2", "beta-f1"},
      {"beta", &fableAndHaiku, "o1", "beta-f1"},
      {"beta", &fableAndHaiku, "s1", "beta-f1"},
      {"beta", &fableAndHaiku, "h1", "beta-h1"},
      // By role, then by the suffix's letter.
      {"gamma", &ownNames, "o1", "gamma-lead"},
      {"gamma", &ownNames, "h1", "gamma-w1"},
      {"gamma", &ownNames, "s1", "gamma-s9"},
      {"gamma", &ownNames, "f1", "gamma-lead"},
      // A renamed crew's seats keep their names and are still reached.
      {"delta", &fableAndHaiku, "f1", "beta-f1"},
  };
  const std::vector<CrewSeat> none;
  for (const auto& r : rows)
    EXPECT_EQ(RuleSeat(r.crew, r.seats ? *r.seats : none, r.suffix), r.to) << r.crew << " " << r.suffix;

  // An escalated leaf only goes up: to the standard seat a tier up, else the
  // nearest seat above the leaf's seat by its recorded role, else the
  // operator (""), never to the lead as a last resort.
  const std::vector<CrewSeat> haikuLed = ReadCrewSeats("eta-h1:haiku,eta-s1:sonnet");
  const std::vector<CrewSeat> suffixed = ReadCrewSeats("iota-o1:opus,iota-s1-2:sonnet,iota-h1-2:haiku,iota-x:haiku");
  const std::vector<CrewSeat> wrongRoles = ReadCrewSeats("mu-s1:haiku,mu-o1:sonnet,mu-h1:opus");
  const struct {
    std::string crew;
    const std::vector<CrewSeat>* seats;
    std::string seat, to;
  } up[] = {
      {"alpha", nullptr, "alpha-h2", "alpha-s1"},
      {"alpha", nullptr, "alpha-s1-2", "alpha-o1"},
      {"alpha", nullptr, "alpha-o1", ""},
      {"alpha", nullptr, "bob", ""},
      {"alpha", &defaults, "alpha-h2", "alpha-s1"},
      {"alpha", &defaults, "alpha-s1", "alpha-o1"},
      {"alpha", &defaults, "alpha-o1", ""},
      {"eta", &haikuLed, "eta-s1", ""},  // its lead is a haiku
      {"eta", &haikuLed, "eta-h1", "eta-s1"},
      {"beta", &fableAndHaiku, "beta-h1", "beta-f1"},
      {"iota", &suffixed, "iota-h1-2", "iota-s1-2"},
      {"iota", &suffixed, "iota-x", "iota-s1-2"},
      {"iota", &suffixed, "iota-s1-2", "iota-o1"},
      {"gamma", &ownNames, "gamma-w1", "gamma-s9"},  // a role of its own: the suffix's letter
      {"mu", &wrongRoles, "mu-h1", ""},              // roles, not names, say the tier
      {"mu", &wrongRoles, "mu-s1", "mu-o1"},
      {"delta", &fableAndHaiku, "beta-h1", "beta-f1"},
  };
  for (const auto& r : up)
    EXPECT_EQ(EscalationSeat(r.crew, r.seats ? *r.seats : none, r.seat), r.to) << r.crew << " " << r.seat;

  // Malformed entries are left out; a merge keeps the first seats first.
  EXPECT_EQ(CrewSeatsText(ReadCrewSeats("a-o1:opus,,bad,a b:x,:opus,a-h1:haiku,")), "a-o1:opus,a-h1:haiku");
  EXPECT_EQ(CrewSeatsText(MergeCrewSeats(ReadCrewSeats("a-o1:opus,a-h1:haiku"), ReadCrewSeats("a-h1:haiku,a-x9:haiku"))),
            "a-o1:opus,a-h1:haiku,a-x9:haiku");
}

}  // namespace
