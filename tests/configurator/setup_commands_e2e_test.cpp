// Every mw command the setup writes or prints names the resident it was run
// for: after "mw --port P --conf D claude-setup" each file the setup wrote
// and each hint it, env-setup and the doctor print carries "--port P
// --conf D", and those commands, run as written, reach that resident.
// claude.doctor --fix answers with what the checks find after its fixes.
#include <gtest/gtest.h>

#include <filesystem>

#include "../server/test_server.h"
#include "verbs_world.h"

namespace {

using configurator_testing::ProgramRun;
using configurator_testing::ReadFile;
using configurator_testing::RunProgram;
using configurator_testing::VerbsWorld;
using configurator_testing::WorldResident;
using configurator_testing::WriteFile;

// The text as /bin/sh reads one word: bare when it holds only plain
// characters, else in single quotes with each "'" as '\''.
std::string SetupCommandsShellWord(const std::string& text) {
  if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+=:,@%") ==
      std::string::npos)
    return text;
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Each "mw " that starts a command (not part of a longer word or a path)
// and is not followed by the options: a line of context for each.
std::vector<std::string> BareCommands(const std::string& text, const std::string& options) {
  std::vector<std::string> bare;
  for (std::size_t at = text.find("mw "); at != std::string::npos; at = text.find("mw ", at + 1)) {
    const char before = at == 0 ? ' ' : text[at - 1];
    if (std::isalnum(static_cast<unsigned char>(before)) || std::string("_/.-").find(before) != std::string::npos)
      continue;
    if (text.compare(at + 3, options.size(), options) != 0) {
      const std::size_t from = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
      bare.push_back(text.substr(from, text.find('\n', at) - from));
    }
  }
  return bare;
}

// The hook JSON's additionalContext, its \\ and \" taken back.
std::string SetupCommandsContext(const std::string& json) {
  const std::string key = "\"additionalContext\":\"";
  std::string context;
  for (std::size_t at = json.find(key) + key.size(); at < json.size() && json[at] != '"'; ++at) {
    if (json[at] == '\\') ++at;
    context += json[at];
  }
  return context;
}

// A command line as a person pastes it into a shell, "mw" being this build.
ProgramRun RunAsTyped(const VerbsWorld& world, const std::string& line) {
  return RunProgram({"/bin/sh", "-c", "mw() { \"" MW_BINARY "\" \"$@\"; }\n" + line}, world.Env(), world.work());
}

// The line of a file that holds piece, "" when none does.
std::string LineWith(const std::string& text, const std::string& piece) {
  const std::size_t at = text.find(piece);
  if (at == std::string::npos) return "";
  const std::size_t from = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
  return text.substr(from, text.find('\n', at) - from);
}

TEST(SetupCommands, EveryFileAndHintOfTheSetupNamesItsResident) {
  VerbsWorld world(/*python=*/false);
  const std::string data = world.root() + "/Bob's data";
  WorldResident resident(world, data);
  const std::string port = std::to_string(resident.port());
  const std::vector<std::string> at = {"--port", port, "--conf", data};
  const std::string options = "--port " + port + " --conf " + SetupCommandsShellWord(data) + " ";
  // The mw ladder: its shim is among the files.
  WriteFile(world.claude() + "/hooks/skillifier.mode", "mw\n");

  std::vector<std::string> setupWords = at;
  setupWords.push_back("claude-setup");
  const ProgramRun setup = world.Mw(setupWords);
  ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;
  std::vector<std::string> envWords = at;
  envWords.push_back("env-setup");
  const ProgramRun envSetup = world.Mw(envWords);  // python is missing: not ready
  EXPECT_EQ(envSetup.exitCode, 1) << envSetup.out << envSetup.err;

  // What the setup wrote and printed, by name; the shim's last rung as the
  // session would get it.
  std::map<std::string, std::string> texts = {
      {"claude-setup's report", setup.out + setup.err},
      {"env-setup's report", envSetup.out + envSetup.err},
      {"the MCP registration", ReadFile(world.tools() + "/state")},
      {"the autostart entry", ReadFile(world.home() + "/.config/autostart/Marrowin.desktop")},
  };
  // The two shell scripts are read by what they print: env-setup's report
  // above, and the shim's notice below.
  const std::string shimPath = world.claude() + "/hooks/mrw_sessionstart.sh";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.claude())) {
    const std::string path = entry.path().string();
    if (entry.is_regular_file() && path != shimPath && path != world.claude() + "/hooks/env_setup.sh")
      texts[path] = ReadFile(path);
  }
  const std::string shim = ReadFile(shimPath);
  const std::string lastRung = shim.substr(shim.rfind('\n', shim.size() - 2) + 1);
  const ProgramRun notice = RunProgram({"/bin/sh", "-c", lastRung}, world.Env(), world.work());
  texts["the shim's degraded notice"] = SetupCommandsContext(notice.out);

  for (const auto& [name, text] : texts) {
    for (const std::string& line : BareCommands(text, options)) ADD_FAILURE() << name << ": " << line;
  }
  // Each place that names a command names it with the options.
  const std::string mw = "mw " + options;
  const struct {
    std::string file, command;
  } kNamed[] = {
      {world.claude() + "/CLAUDE.md", "`" + mw + "claude-setup`"},
      {world.claude() + "/CLAUDE.md", "`" + mw + "mterm`"},
      {world.claude() + "/skills/marrowin-mterm/SKILL.md", "`" + mw + "mterm list`"},
      {world.claude() + "/skills/marrowin-mterm/SKILL.md", "`" + mw + "gui`"},
      {world.claude() + "/skills/claude-config/SKILL.md", "\n" + mw + "claude.doctor\n"},
      {"claude-setup's report", "Fix: run  " + mw + "env-setup"},
      {"env-setup's report", "then run  " + mw + "env-setup  again."},
      {"the shim's degraded notice", "Run: " + mw + "claude.doctor"},
      {"the MCP registration", "Args: --port " + port + " --conf " + data + " mcp\n"},
      // The bot loader's places are this data root's tool home.
      {world.claude() + "/skills/persistent-bot-loader/SKILL.md", "`" + data + "/.Marrowin/workstyle.cfg`"},
      {world.claude() + "/skills/persistent-bot-loader/SKILL.md", "`" + data + "/.Marrowin/bots/.bootchoice`"},
  };
  for (const auto& row : kNamed)
    EXPECT_NE(texts[row.file].find(row.command), std::string::npos) << row.file << " lacks " << row.command;
  for (const auto& [name, text] : texts) EXPECT_EQ(text.find("~/.Marrowin"), std::string::npos) << name;
  // The chooser reports where the loader skill says.
  const ProgramRun chooser = RunProgram({"/bin/bash", world.claude() + "/skills/persistent-bot-loader/bootchooser.sh",
                                         "--options", "nova:Nova", "--timeout", "0", "--emit", "file"},
                                        world.Env(), world.work());
  EXPECT_EQ(chooser.exitCode, 0) << chooser.err;
  EXPECT_NE(ReadFile(data + "/.Marrowin/bots/.bootchoice").find("\"chosen\":\"nova\""), std::string::npos);

  // Run as written, they act on that resident: the block's setup finds
  // everything current, the skill's doctor reports its port up.
  const std::string md = texts.at(world.claude() + "/CLAUDE.md");
  const std::string again = md.substr(md.find("`" + mw + "claude-setup`") + 1, mw.size() + 12);
  const ProgramRun rerun = RunAsTyped(world, again);
  EXPECT_NE(rerun.out.find("skills: current; global CLAUDE.md: current; MCP (stdio): current; boot: current; "
                           "sessionstart: current"),
            std::string::npos)
      << again << "\n" << rerun.out << rerun.err;
  const ProgramRun doctor = RunAsTyped(world, mw + "claude.doctor --no-color");
  EXPECT_NE(LineWith(doctor.out, " resident ").find(":" + port + " answers /health"), std::string::npos)
      << doctor.out << doctor.err;
  EXPECT_FALSE(std::filesystem::exists(world.dataRoot())) << "the usual data root was made";
}

// The doctor asked through a resident of another port and data root: every
// fix it prints is a command for that resident, and one run as printed
// turns its check green.
TEST(SetupCommands, EveryDoctorHintNamesItsResident) {
  VerbsWorld world;
  const std::string data = world.root() + "/Bob's data";
  WorldResident resident(world, data);
  const std::string mw = "mw --port " + std::to_string(resident.port()) + " --conf " + SetupCommandsShellWord(data) + " ";
  ASSERT_EQ(world.Mw({"--port", std::to_string(resident.port()), "--conf", data, "claude-setup"}).exitCode, 0);
  // A check broken in each kind of fix: the setup, an init verb, a skill
  // verb, the loadout and a prerequisite.
  std::filesystem::remove(world.claude() + "/CLAUDE.md");
  WriteFile(world.claude() + "/settings.json", "{}\n");
  std::filesystem::rename(world.claude() + "/skills/firewall/SKILL.md", world.claude() + "/skills/firewall/SKILL.md.off");
  WriteFile(data + "/config/claude-loadout.cfg", "my-notes\n");
  std::filesystem::remove(world.tools() + "/node");

  const std::string screen = resident.Run({"claude.doctor"}).out;
  const std::string arrow = "\xe2\x86\x92 fix: ";
  int fixes = 0;
  std::string setupFix;
  for (std::size_t at = screen.find(arrow); at != std::string::npos; at = screen.find(arrow, at + 1)) {
    const std::string fix = screen.substr(at + arrow.size(), screen.find('\n', at) - at - arrow.size());
    ++fixes;
    if (fix.rfind("sudo apt-get install ", 0) == 0) continue;
    EXPECT_EQ(fix.rfind(mw, 0), 0u) << fix;
    if (fix == mw + "claude-setup") setupFix = fix;
  }
  EXPECT_EQ(fixes, 5) << screen;
  // The commands the screen names beside its checks too.
  for (const std::string& line : BareCommands(screen, mw.substr(3))) ADD_FAILURE() << line;
  EXPECT_NE(screen.find("\xe2\x80\x94 " + mw + "claude.init.harden --apply makes it python-free"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("\xe2\x86\x92 " + mw + "claude.doctor --fix applies the safe fixes above."), std::string::npos)
      << screen;
  ASSERT_FALSE(setupFix.empty()) << screen;
  EXPECT_EQ(RunAsTyped(world, setupFix).exitCode, 0);
  EXPECT_NE(LineWith(resident.Run({"claude.doctor"}).out, " global CLAUDE.md ").find("managed block ok"),
            std::string::npos);
}

// Runs "mw --port 0 claude.doctor --fix" with folder mounted read-only, in
// a mount namespace of its own.
ProgramRun DoctorFixBeside(const VerbsWorld& world, const std::string& readOnly) {
  std::string script = "mw=" MW_BINARY "\n";
  if (!readOnly.empty()) {
    script += "/bin/mount --bind '" + readOnly + "' '" + readOnly + "' && /bin/mount -o remount,bind,ro '" + readOnly +
              "' '" + readOnly + "' || exit 90\n";
  }
  script += "exec \"$mw\" --port 0 claude.doctor --fix --no-color\n";
  return RunProgram({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, world.Env(), world.work());
}

// --fix exits 1 while a check stays failed after the setup it ran, and
// says which; 0 once its fixes turned every failure green.
TEST(SetupCommands, DoctorFixExitsOneWhileACheckStaysFailed) {
  if (RunProgram({"/usr/bin/unshare", "-m", "/bin/true"}, {}, "").exitCode != 0)
    GTEST_SKIP() << "no private mount namespace here";
  const struct {
    const char* what;
    bool staysFailed;
    const char* label;  // the check that fails before the fix
  } kRows[] = {
      {"settings.json a link to a file of a read-only folder", true, "hook"},
      {"a read-only home without its CLAUDE.md", true, "global CLAUDE.md"},
      {"a writable home without its CLAUDE.md", false, "global CLAUDE.md"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    VerbsWorld world;
    ASSERT_EQ(world.Mw({"claude-setup"}).exitCode, 0);
    std::string readOnly;
    if (row.label == std::string("hook")) {
      readOnly = world.root() + "/locked";
      std::filesystem::create_directories(readOnly);
      WriteFile(readOnly + "/settings.json", "{}\n");
      std::filesystem::remove(world.claude() + "/settings.json");
      std::filesystem::create_symlink(readOnly + "/settings.json", world.claude() + "/settings.json");
    } else {
      std::filesystem::remove(world.claude() + "/CLAUDE.md");
      if (row.staysFailed) readOnly = world.home();
    }
    const ProgramRun run = DoctorFixBeside(world, readOnly);
    ASSERT_NE(run.exitCode, 90) << run.err;
    EXPECT_NE(run.out.find("\xe2\x9c\x97 " + std::string(row.label) + " "), std::string::npos) << run.out;
    EXPECT_EQ(run.exitCode, row.staysFailed ? 1 : 0) << run.out << run.err;
    const std::string still = "still \xe2\x9c\x97 after the fixes:\n  " + std::string(row.label) + ": ";
    EXPECT_EQ(run.out.find(still) != std::string::npos, row.staysFailed) << run.out;
    if (row.label == std::string("hook")) {
      EXPECT_EQ(ReadFile(readOnly + "/settings.json"), "{}\n");
    }
  }
}

}  // namespace
