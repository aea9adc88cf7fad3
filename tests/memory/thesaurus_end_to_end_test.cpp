// The thesaurus as a user meets it: a resident whose data root holds the
// generated excerpt widens keyword searches and chains by related words,
// and what it learnt comes back after a restart (POST /shutdown or SIGTERM)
// even when the data file is gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/files.h"
#include "support/disk_io.h"
#include "tests/cli/mw_process.h"
#include "tests/cli/resident_pid.h"
#include "tests/memory/thesaurus_fixture.h"
#include "tests/server/test_server.h"

namespace {

using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

class ThesaurusEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDirectories(roget()));
    ASSERT_TRUE(testing_thesaurus::GenerateFixture(roget() + "/wordnet-1.dat"));
  }
  std::string Mw(const std::string& line) {
    const testing_mw::MwRun run = world_.Run(port_, {line});
    EXPECT_TRUE(run.finished) << line << "\n" << run.err;
    // A failed answer is on standard error, with exit status 1.
    EXPECT_EQ(run.exitCode, testing_mw::StatusOfAnswer(run)) << run.err;
    return testing_mw::AnswerOf(run);
  }
  std::string roget() const { return world_.conf() + "/_roget"; }
  // Data files hold no relatives from now on: what is still related came
  // from the cache.
  void EmptyTheDataFile() {
    ASSERT_TRUE(platform::WriteWholeFile(roget() + "/wordnet-1.dat", testing_thesaurus::BuildDataFile({}, "")));
  }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
};

// Each hit shows its memo's first line.
const char kPuppy[] =
    "OK: 1 memo hit(s):\n  b#1 [untyped] \xe2\x80\x94 a puppy played on 6 March 2024\n"
    "  semantic:\n    c#1 [untyped] (via pup) \xe2\x80\x94 one pup barked\n"
    "  thematic:\n    a#1 [untyped] (via dog) \xe2\x80\x94 the dog slept on 5 March 2024\n";

TEST_F(ThesaurusEndToEndTest, RungsAndChainsWidenByRelativesAndLearningSurvivesRestarts) {
  Mw("memory.addmemo bot, pets, a, , , the dog slept on 5 March 2024");
  Mw("memory.addmemo bot, pets, b, , , a puppy played on 6 March 2024");
  Mw("memory.addmemo bot, pets, c, , , one pup barked");
  Mw("memory.addmemo bot, other, x, , , chase");
  EXPECT_EQ(Mw("memory.keyword bot, pets, puppy"), kPuppy);
  // chase is a relative of dog, but known only in another context.
  EXPECT_EQ(Mw("memory.keyword bot, pets, dog"),
            "OK: 1 memo hit(s):\n  a#1 [untyped] \xe2\x80\x94 the dog slept on 5 March 2024\n  thematic:\n"
            "    b#1 [untyped] (via puppy) \xe2\x80\x94 a puppy played on 6 March 2024\n"
            "    c#1 [untyped] (via pup) \xe2\x80\x94 one pup barked\n");
  EXPECT_EQ(Mw("memory.chain bot, pets, dog"),
            "OK: temporal chain for 'dog' (3 keyword(s) bridged -> 2 event(s)):\n  a#1  2024-03-05\n  b#1  2024-03-06\n");

  ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf()));
  std::string cache;
  ASSERT_TRUE(platform::ReadWholeFile(roget() + "/abstract-words.dat", cache));
  EXPECT_NE(cache.find(std::string("puppy") + '\0'), std::string::npos);
  EXPECT_NE(ReadFileTextOr(roget() + "/abstract-words.log", "").find("NEW   puppy | SEM(1): pup"), std::string::npos);

  EmptyTheDataFile();
  EXPECT_EQ(Mw("memory.keyword bot, pets, puppy"), kPuppy);
  // A word first seen now has no relatives; SIGTERM still saves it.
  Mw("memory.addmemo bot, pets, d, , , kennel");
  const pid_t resident = testing_mw::ResidentPid(world_.conf(), port_);
  ASSERT_GT(resident, 0);
  ASSERT_EQ(::kill(resident, SIGTERM), 0);
  for (int i = 0; i < 3000 && ::kill(resident, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(platform::ReadWholeFile(roget() + "/abstract-words.dat", cache));
  EXPECT_NE(cache.find(std::string("kennel") + '\0'), std::string::npos);
  EXPECT_EQ(cache.find("doghouse"), std::string::npos);
}

// A rung takes at most twelve memos, in turns across its relatives (the
// most seen in the context first), never one of an excluded kind, a direct
// hit, or one an earlier rung showed.
TEST_F(ThesaurusEndToEndTest, RungsTakeTurnsUpToTwelveAndRepeatNothing) {
  ASSERT_TRUE(platform::WriteWholeFile(
      roget() + "/wordnet-1.dat",
      testing_thesaurus::BuildDataFile({{"fruit", 3, {"apple", "berry", "cherry", "damson"}}})));
  Mw("memory.addmemo bot, r, a, , , apple damson");
  Mw("memory.addmemo bot, r, d, , , damson");
  for (int i = 0; i < 5; ++i) Mw("memory.addmemo bot, r, b, , , berry");
  for (int i = 0; i < 5; ++i) Mw(std::string("memory.addmemo bot, r, c, , ") + (i == 1 ? "example" : "") + ", cherry");
  Mw("memory.addmemo bot, r, f, , , fruit apple");  // learnt last: linked to all four
  for (int i = 0; i < 4; ++i) Mw("memory.addmemo bot, r, a, , , apple");
  const std::string first = " \xe2\x80\x94 ";
  EXPECT_EQ(Mw("memory.keyword bot, r, fruit"),
            "OK: 1 memo hit(s):\n  f#1 [untyped]" + first + "fruit apple\n  semantic:\n"
            "    a#1 [untyped] (via apple)" + first + "apple damson\n    b#1 [untyped] (via berry)" + first + "berry\n"
            "    c#1 [untyped] (via cherry)" + first + "cherry\n    a#2 [untyped] (via apple)" + first + "apple\n"
            "    b#2 [untyped] (via berry)" + first + "berry\n    c#3 [untyped] (via cherry)" + first + "cherry\n"
            "    a#3 [untyped] (via apple)" + first + "apple\n    b#3 [untyped] (via berry)" + first + "berry\n"
            "    c#4 [untyped] (via cherry)" + first + "cherry\n    a#4 [untyped] (via apple)" + first + "apple\n"
            "    b#4 [untyped] (via berry)" + first + "berry\n    c#5 [untyped] (via cherry)" + first + "cherry\n"
            "  thematic:\n    d#1 [untyped] (via damson)" + first + "damson\n");
}

// A word the memory never ingested still finds the memos of the words whose
// relatives name it (one hop, after the direct hits), in the context that
// saw them only; a word nothing names is still a miss.
TEST_F(ThesaurusEndToEndTest, AWordOnlyNamedAmongRelativesReachesTheirMemos) {
  ASSERT_TRUE(platform::WriteWholeFile(roget() + "/wordnet-1.dat",
                                       testing_thesaurus::BuildDataFile({{"automobile", 1, {"car", "wheel"}}})));
  Mw("memory.add me, notes, garage, , the automobile is parked in the garage");
  Mw("memory.add me, notes, wash, , our car needs a wash");
  Mw("memory.add me, elsewhere, x, , bicycle");
  const std::string first = " \xe2\x80\x94 ";
  EXPECT_EQ(Mw("memory.keyword me, notes, car"), "OK: 1 memo hit(s):\n  wash#1 [untyped]" + first +
                                                     "our car needs a wash\n  semantic:\n    garage#1 [untyped] (via "
                                                     "automobile)" + first + "the automobile is parked in the garage\n");
  EXPECT_EQ(Mw("memory.keyword me, notes, wheel"), "OK: 0 memo hit(s):\n  thematic:\n    garage#1 [untyped] (via "
                                                       "automobile)" + first + "the automobile is parked in the garage\n");
  EXPECT_EQ(Mw("memory.keyword me, elsewhere, car"), "ERROR: keyword 'car' not in context 'elsewhere'\n");
  EXPECT_EQ(Mw("memory.keyword me, notes, bicycle"), "ERROR: keyword 'bicycle' not in context 'notes'\n");
}

// The trace's bound is the data root's setting: a resident that learns more
// than it allows keeps the newest lines in the log, the older ones in one
// old generation, each within the bound; a restart that opens the context
// again counts its words once each. A setting below the least bound counts
// as that bound, not as the far larger default.
TEST_F(ThesaurusEndToEndTest, TheTraceLogKeepsToItsSetting) {
  ASSERT_TRUE(MakeDirectories(world_.conf() + "/config"));
  for (const char* setting : {"16", "3"}) {
    SCOPED_TRACE(setting);
    // A bot and context of its own: the restart opens only these memos.
    const std::string bot = std::string("bot") + setting, context = std::string("big") + setting;
    const std::string word = std::string("w") + setting + "x";
    ASSERT_TRUE(platform::WriteWholeFile(world_.conf() + "/config/Marrowin.cfg",
                                         std::string("memory.thesauruslogkb = ") + setting + "\n"));
    std::string text;
    for (int i = 0; i < 400; ++i) text += " " + word + std::to_string(i);
    Mw("memory.addmemo " + bot + ", " + context + ", t, , ," + text);
    Mw("memory.addmemo " + bot + ", " + context + ", u, , ," + text);
    ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf()));
    EXPECT_EQ(Mw("memory.keyword " + bot + ", " + context + ", " + word + "399").rfind("OK: 2 memo hit(s):\n  t#1", 0), 0u);
    ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf()));
    const std::string log = roget() + "/abstract-words.log";
    EXPECT_LE(platform::Lstat(log).size, 16u * 1024);
    EXPECT_LE(platform::Lstat(log + ".1").size, 16u * 1024);
    EXPECT_GT(platform::Lstat(log + ".1").size, 8u * 1024);
    EXPECT_NE(ReadFileTextOr(log, "").find("] known " + word + "399 x2\n"), std::string::npos);
  }
}

}  // namespace
