// Files that several mw processes read, change and write back (CLAUDE.md,
// the roster, the list files, the preferences) keep every change when the
// processes run at once: each one re-reads the file under its lock before
// it writes, and says "written" only for bytes that reached the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/named_lock.h"
#include "verbs_world.h"

namespace {

using configurator_testing::ProgramRun;
using configurator_testing::ReadFile;
using configurator_testing::VerbsWorld;

bool SharedHas(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// Runs every command line of the list at the same moment, each in its own
// mw process on the local road, and returns what each one answered.
std::vector<ProgramRun> RunAtOnce(const VerbsWorld& world, const std::vector<std::vector<std::string>>& lines) {
  std::vector<ProgramRun> runs(lines.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < lines.size(); ++i) threads.emplace_back([&, i] { runs[i] = world.Run(lines[i]); });
  for (std::thread& thread : threads) thread.join();
  return runs;
}

std::vector<std::string> SharedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t SharedCount(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Sixteen appends and two setup runs (which rewrite the managed block of
// the same file and merge settings.json) at once.
TEST(SharedEdits, SixteenAppendsAtOnceKeepSixteenLines) {
  VerbsWorld world;
  const std::string md = world.claude() + "/CLAUDE.md";
  std::filesystem::create_directories(world.claude());
  configurator_testing::WriteFile(md, "# mine\n");
  std::vector<std::vector<std::string>> lines;
  for (int n = 1; n <= 16; ++n) lines.push_back({"claude.md.append", "global", "line-" + std::to_string(n), "--apply"});
  std::vector<ProgramRun> setups(2);
  std::vector<std::thread> setupThreads;
  for (ProgramRun& setup : setups) setupThreads.emplace_back([&] { setup = world.Mw({"claude-setup"}); });
  const std::vector<ProgramRun> runs = RunAtOnce(world, lines);
  for (std::thread& thread : setupThreads) thread.join();
  for (const ProgramRun& setup : setups) EXPECT_EQ(setup.exitCode, 0) << setup.out << setup.err;

  const std::string text = ReadFile(md);
  std::set<std::size_t> copySizes;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].exitCode, 0) << runs[i].out << runs[i].err;
    const std::size_t at = runs[i].out.find("written. backup: ");
    ASSERT_NE(at, std::string::npos) << runs[i].out << runs[i].err;
    // Each set holds the file as it was just before its own write.
    const std::string set = SharedLines(runs[i].out.substr(at + 17))[0];
    copySizes.insert(ReadFile(world.data() + "/claude-backups/" + set + "/001_CLAUDE.md").size());
    EXPECT_EQ(SharedCount(text, "line-" + std::to_string(i + 1) + "\n"), 1u) << text;
  }
  EXPECT_EQ(copySizes.size(), 16u);  // sixteen different pre-images
  EXPECT_EQ(text.rfind("# mine\n", 0), 0u) << text;
  EXPECT_EQ(SharedCount(text, "<!-- Marrowin:end -->"), 1u) << text;
  EXPECT_EQ(SharedCount(ReadFile(world.claude() + "/settings.json"), "load_skills.py"), 1u);
  EXPECT_EQ(SharedCount(ReadFile(world.data() + "/claude-journal.jsonl"), "\"verb\":\"md.append\""), 16u);
}

TEST(SharedEdits, CreatesAndRetiresAtOnceLeaveExactlyTheNewCallsigns) {
  VerbsWorld world;
  const std::string roster = world.data() + "/.Marrowin/config/bot.cfg";
  std::vector<std::vector<std::string>> lines;
  for (int n = 1; n <= 6; ++n) lines.push_back({"callsigns.create", "old" + std::to_string(n), "--apply"});
  for (const ProgramRun& run : RunAtOnce(world, lines)) EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  ASSERT_EQ(SharedLines(ReadFile(roster)).size(), 6u) << ReadFile(roster);

  lines.clear();
  for (int n = 1; n <= 6; ++n) {
    lines.push_back({"callsigns.create", "new" + std::to_string(n), "--apply"});
    lines.push_back({"callsigns.retire", "old" + std::to_string(n), "--apply"});
  }
  const std::vector<ProgramRun> runs = RunAtOnce(world, lines);
  for (const ProgramRun& run : runs) {
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(SharedHas(run.out, "ready to report for duty.") || SharedHas(run.out, "retired from the roster."))
        << run.out << run.err;
  }
  std::vector<std::string> entries = SharedLines(ReadFile(roster));
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"new1", "new2", "new3", "new4", "new5", "new6"})) << ReadFile(roster);
  for (int n = 1; n <= 6; ++n) {
    const std::string bots = world.data() + "/.Marrowin/bots/";
    EXPECT_TRUE(std::filesystem::exists(bots + "old" + std::to_string(n) + "/.bot_wad.md.retired"));
    EXPECT_TRUE(std::filesystem::exists(bots + "new" + std::to_string(n) + "/.bot_wad.md"));
  }
}

// The list files and the preferences: every change of eight processes at
// once is in the file afterwards, and a whole-file write (profile.default)
// racing them lands whole, never torn.
TEST(SharedEdits, ListAndPreferenceWritersAtOnceLoseNothing) {
  VerbsWorld world;
  std::vector<std::vector<std::string>> lines;
  for (int n = 1; n <= 8; ++n) {
    lines.push_back({"claude.loadout.add", "ctx" + std::to_string(n), "--apply"});
    lines.push_back({"claude.skills.order", "skill" + std::to_string(n), "99", "--apply"});
  }
  lines.push_back({"claude.profile.default", "--apply"});
  lines.push_back({"claude.profile.save", "snap", "--apply"});
  const std::vector<ProgramRun> runs = RunAtOnce(world, lines);
  for (const ProgramRun& run : runs) {
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_FALSE(SharedHas(run.out, "refused/failed")) << run.out;
  }
  std::set<std::string> loadout, order;
  for (const std::string& entry : SharedLines(ReadFile(world.data() + "/config/claude-loadout.cfg"))) loadout.insert(entry);
  for (const std::string& entry : SharedLines(ReadFile(world.data() + "/config/skill-order.cfg"))) order.insert(entry);
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(loadout.count("ctx" + std::to_string(n)), 1u) << ReadFile(world.data() + "/config/claude-loadout.cfg");
    EXPECT_EQ(order.count("skill" + std::to_string(n)), 1u) << ReadFile(world.data() + "/config/skill-order.cfg");
  }
  const std::string prefs = ReadFile(world.data() + "/config/claude-config.json");
  EXPECT_EQ(SharedLines(prefs).size(), 11u) << prefs;
  EXPECT_EQ(SharedLines(ReadFile(world.data() + "/claude-profiles/snap/prefs.json")).size(), 11u);

  // Two snapshots of one profile at once: each file of it is whole.
  const std::vector<ProgramRun> saves =
      RunAtOnce(world, {{"claude.profile.save", "twin", "--apply"}, {"claude.profile.save", "twin", "--apply"}});
  for (const ProgramRun& run : saves) EXPECT_TRUE(SharedHas(run.out, "saved to ")) << run.out << run.err;
  EXPECT_EQ(SharedLines(ReadFile(world.data() + "/claude-profiles/twin/prefs.json")).size(), 11u);
}

// A lock that cannot be had is an error naming it and the verb writes
// nothing: never an edit without the lock, never a wait that then runs
// unguarded. The file's lock and the configuration lock alike.
TEST(SharedEdits, ALockThatCannotBeHadRefusesTheVerbNamingIt) {
  enum class Spoil { kFolderOpen, kFifo, kHeld };
  struct Case {
    const char* what;
    Spoil spoil;
    std::vector<std::string> words;
    std::string answer;     // after "ERROR: "; RUN and HOME stand for the world's folders
    std::string untouched;  // the file that must not appear, below the world's root
  };
  const std::string loadout = "home/.local/share/Marrowin/config/claude-loadout.cfg";
  const std::string fifo = "lock RUN/Marrowin/Marrowin.claude-config.cfg.lock is not a regular file";
  const std::vector<Case> cases = {
      {"CLAUDE.md, folder open", Spoil::kFolderOpen, {"claude.md.append", "global", "x", "--apply"},
       "cannot lock HOME/.claude/CLAUDE.md: lock folder RUN/Marrowin is open to other accounts (mode 0777); nothing "
       "written",
       "home/.claude/CLAUDE.md"},
      {"loadout, folder open", Spoil::kFolderOpen, {"claude.loadout.add", "notes", "--apply"},
       "cannot take the configuration lock: lock folder RUN/Marrowin is open to other accounts (mode 0777); nothing "
       "done",
       loadout},
      {"loadout, FIFO at the lock", Spoil::kFifo, {"claude.loadout.add", "notes", "--apply"},
       "cannot take the configuration lock: " + fifo + "; nothing done", loadout},
      {"skills order, FIFO at the lock", Spoil::kFifo, {"claude.skills.order"},
       "cannot take the configuration lock: " + fifo + "; nothing done",
       "home/.local/share/Marrowin/config/skill-order.cfg"},
      // Held by another process past the wait (this one, for the test).
      {"loadout, held past the wait", Spoil::kHeld, {"claude.loadout.add", "notes", "--apply"},
       "another process is changing the configuration (waited 10 s); nothing done", loadout},
  };
  for (const Case& c : cases) {
    VerbsWorld world;
    const std::string run = world.root() + "/run";
    const std::string folder = run + "/Marrowin";
    testing_files::EnvGuard env;
    platform::FileLock held;
    if (c.spoil == Spoil::kHeld) {
      env.Set("XDG_RUNTIME_DIR", run);
      held = platform::AcquireNamedLock("Marrowin.claude-config.cfg", platform::LockWait::Try);
      ASSERT_TRUE(held.Held()) << held.Reason();
    } else {
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      if (c.spoil == Spoil::kFolderOpen) {
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
      } else {
        ASSERT_EQ(mkfifo((folder + "/Marrowin.claude-config.cfg.lock").c_str(), 0600), 0);
      }
    }
    std::string answer = "ERROR: " + c.answer + "\n";
    if (answer.find("RUN") != std::string::npos) answer.replace(answer.find("RUN"), 3, run);
    if (answer.find("HOME") != std::string::npos) answer.replace(answer.find("HOME"), 4, world.home());
    EXPECT_EQ(world.Err(c.words), answer) << c.what;
    EXPECT_FALSE(std::filesystem::exists(world.root() + "/" + c.untouched)) << c.what;
  }
}

}  // namespace
