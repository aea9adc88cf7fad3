// claude.doctor and claude.status through the real mw: green right after
// the setup, the resident they were asked through reported up, and every
// fix the doctor prints turning its own check green when run.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "verbs_world.h"

namespace {

using configurator_testing::ReadFile;
using configurator_testing::RunProgram;
using configurator_testing::VerbsWorld;
using configurator_testing::WorldResident;
using configurator_testing::WriteFile;

const std::string kOkGlyph = "\xe2\x9c\x93";
const std::string kFixArrow = std::string(19, ' ') + "\xe2\x86\x92 fix: ";

// One check of a doctor screen: its glyph, its line, and the fix printed
// under it ("" when none).
struct DoctorCheck {
  std::string glyph, line, fix;
};

DoctorCheck DoctorCheckOf(const std::string& screen, const std::string& label) {
  std::istringstream in(screen);
  DoctorCheck check;
  for (std::string line; std::getline(in, line);) {
    if (!check.line.empty()) {
      if (line.rfind(kFixArrow, 0) == 0) check.fix = line.substr(kFixArrow.size());
      return check;
    }
    const std::size_t glyphEnd = line.find(' ', 1);
    if (line.rfind(" ", 0) != 0 || glyphEnd == std::string::npos) continue;
    if (line.compare(glyphEnd + 1, label.size() + 1, label + " ") != 0) continue;
    check.glyph = line.substr(1, glyphEnd - 1);
    check.line = line;
  }
  return check;
}

// No failure, no warning, and the closing line says so.
void ExpectGreen(const std::string& screen) {
  EXPECT_EQ(screen.find("\n \xe2\x9c\x97 "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\n ! "), std::string::npos) << screen;
  EXPECT_NE(screen.find("\nall systems go."), std::string::npos) << screen;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string Version(const VerbsWorld& world) {
  const std::string line = world.Mw({"--version"}).out;
  return line.substr(std::string("Marrowin ").size(), line.find('\n') - std::string("Marrowin ").size());
}

// Right after the setup the doctor is green, also beside a user's own
// SessionStart hook that runs a load_skills.py of theirs (kept, and not
// counted as ours); status and doctor report the resident of their port.
TEST(ClaudeDoctor, GreenRightAfterSetupAndReportsTheResidentItRunsIn) {
  const std::string userHook = "python3 /opt/mine/load_skills.py --mine";
  for (const bool ownHook : {false, true}) {
    SCOPED_TRACE(ownHook ? "home with its own SessionStart hook" : "clean home");
    VerbsWorld world;
    if (ownHook) {
      WriteFile(world.claude() + "/settings.json",
                "{\"hooks\": {\"SessionStart\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"" + userHook +
                    "\"}]}]}}\n");
    }
    ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 0);
    WorldResident resident(world);
    const std::string screen = resident.Run({"claude.doctor"}).out;
    ExpectGreen(screen);
    EXPECT_NE(DoctorCheckOf(screen, "resident").line.find(":" + std::to_string(resident.port()) +
                                                          " answers /health \xe2\x80\x94 Marrowin " + Version(world)),
              std::string::npos)
        << screen;
    EXPECT_NE(DoctorCheckOf(screen, "hook").line.find("(1 group \xc2\xb7 mode python)"), std::string::npos) << screen;
    const std::string status = resident.Run({"claude.status"}).out;
    EXPECT_NE(status.find(" \xc2\xb7 resident " + Version(world)), std::string::npos) << status;
    if (ownHook) EXPECT_NE(ReadFile(world.claude() + "/settings.json").find(userHook), std::string::npos);
  }
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The stand-in's registration record with its Command line changed.
void SetRegisteredCommand(const VerbsWorld& world, const std::string& line) {
  std::string state = ReadFile(world.tools() + "/state");
  const std::size_t at = state.find("  Command: ");
  ASSERT_NE(at, std::string::npos) << state;
  state.replace(at, state.find('\n', at) + 1 - at, line);
  WriteFile(world.tools() + "/state", state);
}

// Each row breaks one check; the doctor must print a fix for it, and the
// fix, run as printed, must leave the whole screen green again. The rows run
// in turn on one world, each starting from green.
TEST(ClaudeDoctor, EveryPrintedFixTurnsItsCheckGreen) {
  VerbsWorld world;
  ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 0);
  WorldResident resident(world);
  const std::string md = world.claude() + "/CLAUDE.md";
  const std::string ownShimGroup = "{\"hooks\": [{\"type\": \"command\", \"command\": \"'" + world.claude() +
                                   "/hooks/mrw_sessionstart.sh'\", \"timeout\": 15}]}, ";
  const struct {
    const char* what;
    const char* label;
    std::function<void()> breakIt;
  } kRows[] = {
      {"not registered", "mcp registry", [&] { std::filesystem::remove(world.tools() + "/state"); }},
      {"registered program gone", "mcp command", [&] { SetRegisteredCommand(world, "  Command: /nowhere/mw\n"); }},
      {"registered program is not Marrowin", "mcp command",
       [&] { SetRegisteredCommand(world, "  Command: " + world.tools() + "/cat\n"); }},
      {"no command line", "mcp command", [&] { SetRegisteredCommand(world, ""); }},
      {"no hook group", "hook", [&] { WriteFile(world.claude() + "/settings.json", "{\"model\": \"mine\"}\n"); }},
      {"two own hook groups", "hook",
       [&] {
         const std::string settings = ReadFile(world.claude() + "/settings.json");
         WriteFile(world.claude() + "/settings.json", Replace(settings, "\"SessionStart\": [", "\"SessionStart\": [" + ownShimGroup));
       }},
      {"firewall disabled", "order",
       [&] {
         std::filesystem::rename(world.claude() + "/skills/firewall/SKILL.md", world.claude() + "/skills/firewall/SKILL.md.off");
       }},
      {"firewall gone", "order", [&] { std::filesystem::remove_all(world.claude() + "/skills/firewall"); }},
      {"loadout without the field guide", "knowledge pool",
       [&] { WriteFile(world.dataRoot() + "/config/claude-loadout.cfg", "my-notes\n"); }},
      {"CLAUDE.md missing", "global CLAUDE.md", [&] { std::filesystem::remove(md); }},
      {"CLAUDE.md without a block", "global CLAUDE.md", [&] { WriteFile(md, "my notes\n"); }},
      {"two blocks", "global CLAUDE.md", [&] { WriteFile(md, ReadFile(md) + "\n\n" + ReadFile(md)); }},
      {"node missing", "prereqs", [&] { std::filesystem::remove(world.tools() + "/node"); }},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    row.breakIt();
    const DoctorCheck broken = DoctorCheckOf(resident.Run({"claude.doctor"}).out, row.label);
    EXPECT_NE(broken.glyph, kOkGlyph) << broken.line;
    ASSERT_FALSE(broken.fix.empty()) << broken.line;
    if (broken.fix.rfind("sudo apt-get install ", 0) == 0) {
      // What the package installs, without the network: the program on PATH.
      EXPECT_EQ(broken.fix, "sudo apt-get install nodejs npm");
      world.Grant("node");
    } else if (broken.fix.rfind("mw ", 0) == 0) {
      EXPECT_EQ(world.Mw(Words(broken.fix.substr(3))).exitCode, 0) << broken.fix;
    } else {
      EXPECT_EQ(resident.Run(Words(broken.fix)).exitCode, 0) << broken.fix;
    }
    const std::string after = resident.Run({"claude.doctor"}).out;
    EXPECT_EQ(DoctorCheckOf(after, row.label).glyph, kOkGlyph) << broken.fix << "\n" << after;
    ExpectGreen(after);
  }

  // Blocks with a heading of the user's between them: nothing this program
  // runs may join them, so no fix is offered.
  WriteFile(md, ReadFile(md) + "\n\n# mine\n\n" + ReadFile(md));
  const DoctorCheck split = DoctorCheckOf(resident.Run({"claude.doctor"}).out, "global CLAUDE.md");
  EXPECT_NE(split.line.find("2 managed blocks (dupes) with a heading of yours between them"), std::string::npos)
      << split.line;
  EXPECT_EQ(split.fix, "");
}

// Without a resident the doctor probes the default port; its fix starts
// one there. Inside a private network namespace, so the port is ours.
TEST(ClaudeDoctor, OnTheLocalRoadTheFixStartsTheDefaultResident) {
  if (RunProgram({"/usr/bin/unshare", "-n", "-p", "-f", "--kill-child", "/usr/sbin/ip", "link", "set", "lo", "up"}, {}, "")
          .exitCode != 0) {
    GTEST_SKIP() << "no private network namespace here";
  }
  VerbsWorld world;
  world.Grant("sleep");
  ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 0);
  const std::string script =
      "/usr/sbin/ip link set lo up || exit 90\n"
      "mw=" MW_BINARY
      "\n"
      "\"$mw\" --port 0 claude.doctor --no-color >before.txt\n"
      "\"$mw\" boot </dev/null >/dev/null 2>&1 &\n"
      "i=0\n"
      "while [ $i -lt 600 ]; do\n"
      "  \"$mw\" --port 0 claude.status --no-color >status.txt\n"
      "  case $(cat status.txt) in *'resident down'*) ;; *) break ;; esac\n"
      "  sleep 0.1; i=$((i+1))\n"
      "done\n"
      "\"$mw\" --port 0 claude.doctor --no-color >after.txt\n"
      "\"$mw\" shutdown >/dev/null\n";
  const auto run = RunProgram({"/usr/bin/unshare", "-n", "-p", "-f", "--kill-child", "/bin/sh", "-c", script},
                              world.Env(), world.work());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const DoctorCheck before = DoctorCheckOf(ReadFile(world.work() + "/before.txt"), "resident");
  EXPECT_NE(before.line.find(" ! resident        :9999 not answering"), std::string::npos) << before.line;
  EXPECT_EQ(before.fix, "mw boot");
  const std::string after = ReadFile(world.work() + "/after.txt");
  EXPECT_NE(DoctorCheckOf(after, "resident").line.find(":9999 answers /health"), std::string::npos) << after;
  ExpectGreen(after);
}

}  // namespace
