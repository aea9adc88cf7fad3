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
    WorldResident resident(world);
    ASSERT_EQ(world.Mw({"--port", std::to_string(resident.port()), "claude-setup"}).exitCode, 0);
    const std::string screen = resident.Run({"claude.doctor"}).out;
    ExpectGreen(screen);
    EXPECT_NE(DoctorCheckOf(screen, "resident").line.find(":" + std::to_string(resident.port()) +
                                                          " answers /health \xe2\x80\x94 Marrowin " + Version(world)),
              std::string::npos)
        << screen;
    EXPECT_NE(DoctorCheckOf(screen, "hook").line.find("(1 group \xc2\xb7 mode python)"), std::string::npos) << screen;
    const std::string status = resident.Run({"claude.status"}).out;
    EXPECT_NE(status.find(" \xc2\xb7 resident " + Version(world)), std::string::npos) << status;
    if (ownHook) {
      EXPECT_NE(ReadFile(world.claude() + "/settings.json").find(userHook), std::string::npos);
    }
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
  WorldResident resident(world);
  ASSERT_EQ(world.Mw({"--port", std::to_string(resident.port()), "claude-setup"}).exitCode, 0);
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
      {"registered program prints the line, then crashes", "mcp command",
       [&] {
         WriteFile(world.work() + "/crashing-mw", "#!/bin/sh\necho 'Marrowin 9.9'\nkill -SEGV $$\n");
         std::filesystem::permissions(world.work() + "/crashing-mw", std::filesystem::perms(0755));
         SetRegisteredCommand(world, "  Command: " + world.work() + "/crashing-mw\n");
       }},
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

// Where the setup cannot mend a check (it leaves an unmergeable
// settings.json alone; it cannot join blocks a heading of the user's keeps
// apart), the doctor offers no fix, and a run of the setup indeed leaves the
// check as it was. A key given twice counts by its last value, as the
// merger and Claude Code read it.
TEST(ClaudeDoctor, NoFixWhereTheSetupCannotMendIt) {
  VerbsWorld world;
  ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 0);
  const std::string settingsPath = world.claude() + "/settings.json", mdPath = world.claude() + "/CLAUDE.md";
  const std::string settings = ReadFile(settingsPath), md = ReadFile(mdPath);
  const std::string hooks = settings.substr(settings.find("\"hooks\":"), settings.rfind('}') - settings.find("\"hooks\":"));
  const std::string unmergeable = "settings.json cannot be merged \xe2\x80\x94 mend it by hand, then mw claude-setup";
  const struct {
    const char* what;
    const char* label;
    std::string settings, md;  // "" keeps the file as the setup wrote it
    std::string expected;      // a piece of the check's line
  } kRows[] = {
      {"not JSON", "hook", "{\"hooks\": ", "", unmergeable},
      {"an array", "hook", "[" + settings + "]", "", unmergeable},
      {"hooks of another kind", "hook", "{\"hooks\": \"none\"}", "", unmergeable},
      {"SessionStart of another kind", "hook", "{\"hooks\": {\"SessionStart\": {}}}", "", unmergeable},
      {"a byte-order mark", "hook", "\xef\xbb\xbf" + settings, "", unmergeable},
      {"not UTF-8", "hook", "{\"model\": \"\xff\", " + hooks + "}", "", unmergeable},
      {"hooks twice, the last one of another kind", "hook", "{" + hooks + ", \"hooks\": []}", "", unmergeable},
      {"hooks twice, the last one ours", "hook", "{\"hooks\": [], " + hooks + "}", "",
       "SessionStart present (1 group \xc2\xb7 mode python)"},
      {"a stray end marker, a heading of the user's, then a block", "global CLAUDE.md", "",
       "<!-- Marrowin:end -->\n# mine\n\n" + md,
       "Marrowin markers out of order with a heading of yours between them"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    WriteFile(settingsPath, row.settings.empty() ? settings : row.settings);
    WriteFile(mdPath, row.md.empty() ? md : row.md);
    const DoctorCheck before = DoctorCheckOf(world.Out({"claude.doctor"}), row.label);
    EXPECT_NE(before.line.find(row.expected), std::string::npos) << before.line;
    EXPECT_EQ(before.fix, "") << before.line;
    world.Mw({"claude-setup"});
    EXPECT_EQ(DoctorCheckOf(world.Out({"claude.doctor"}), row.label).line, before.line);
  }
}

// The setup registers the installed front door; when that one fails its
// --version, running the setup changes nothing, so no fix is offered.
TEST(ClaudeDoctor, AFailingInstalledProgramGetsNoSetupFix) {
  VerbsWorld world;
  const std::string bin = world.root() + "/installed";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(MW_BINARY, bin + "/mw-door");
  std::filesystem::copy_file(std::filesystem::path(MW_BINARY).parent_path() / "mw-engine", bin + "/mw-engine");
  WriteFile(bin + "/mw", "#!/bin/sh\necho 'Marrowin 9.9'\nexit 3\n");
  for (const char* program : {"mw-door", "mw-engine", "mw"})
    std::filesystem::permissions(bin + "/" + program, std::filesystem::perms(0755));
  ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 0);
  SetRegisteredCommand(world, "  Command: " + bin + "/mw\n");
  const DoctorCheck check =
      DoctorCheckOf(world.Mw({"--port", "0", "claude.doctor", "--no-color"}, bin + "/mw-door").out, "mcp command");
  EXPECT_NE(check.line.find("the installed program fails its --version"), std::string::npos) << check.line;
  EXPECT_EQ(check.fix, "") << check.line;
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

namespace {

// A setup run for the default resident names another one than the resident
// the doctor runs in: the doctor says which differs, exits 1, status says
// no "mcp OK"; the printed fix registers that resident's port and data root
// everywhere the setup starts the program. A .claude.json that is not JSON
// is named, with no fix, and no claude is run on it.
TEST(ClaudeDoctor, TheRegistrationNamesTheResidentItRunsFor) {
  VerbsWorld world;
  const std::string other = world.root() + "/other data";
  WorldResident resident(world, other);
  const std::string port = std::to_string(resident.port());
  ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 0);
  const auto doctor = resident.Run({"claude.doctor"});
  EXPECT_EQ(doctor.exitCode, 1);
  const DoctorCheck elsewhere = DoctorCheckOf(doctor.out, "mcp registry");
  EXPECT_NE(elsewhere.line.find("its port is 9999, this resident's " + port), std::string::npos) << elsewhere.line;
  EXPECT_NE(elsewhere.line.find("this resident's " + other), std::string::npos) << elsewhere.line;
  EXPECT_EQ(resident.Run({"claude.status"}).out.find("mcp OK"), std::string::npos);

  // The fix is a command line for that resident, run as a person pastes it.
  EXPECT_EQ(elsewhere.fix.rfind("mw --port " + port + " --conf '" + other + "' ", 0), 0u) << elsewhere.fix;
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", "mw() { \"" MW_BINARY "\" \"$@\"; }\n" + elsewhere.fix}, world.Env(), world.work())
                .exitCode,
            0)
      << elsewhere.fix;
  const auto green = resident.Run({"claude.doctor"});
  ExpectGreen(green.out);
  EXPECT_EQ(green.exitCode, 0);
  EXPECT_NE(resident.Run({"claude.status"}).out.find("mcp OK"), std::string::npos);
  EXPECT_NE(ReadFile(world.tools() + "/state").find("Args: --port " + port + " --conf " + other + " mcp\n"),
            std::string::npos);
  EXPECT_NE(ReadFile(world.home() + "/.config/autostart/Marrowin.desktop")
                .find("\" \"--port\" \"" + port + "\" \"--conf\" \"" + other + "\" boot\n"),
            std::string::npos);

  WriteFile(world.home() + "/.claude.json", "{\"mcpServers\": {\n  \"x\": }\n");
  const std::size_t claudeRuns = world.ArgvLog().size();
  const auto malformed = resident.Run({"claude.doctor"});
  EXPECT_EQ(malformed.exitCode, 1);
  const DoctorCheck check = DoctorCheckOf(malformed.out, "mcp registry");
  EXPECT_NE(check.line.find(".claude.json is not valid JSON at line 2 column 8 \xe2\x80\x94 mend it by hand"),
            std::string::npos)
      << check.line;
  EXPECT_EQ(check.fix, "");
  EXPECT_EQ(malformed.out.find("claude.doctor --fix applies"), std::string::npos) << malformed.out;
  for (std::size_t i = claudeRuns; i < world.ArgvLog().size(); ++i)
    EXPECT_NE(world.ArgvLog()[i].rfind("mcp ", 0), 0u) << world.ArgvLog()[i];
}

}  // namespace
