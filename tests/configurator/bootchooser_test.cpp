#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "configurator/catalogue.h"
#include "platform/pseudo_terminal.h"
#include "setup_world.h"

namespace {

using configurator_testing::ReadFile;
using configurator_testing::RunProgram;
using configurator_testing::SetupWorld;
using configurator_testing::WriteFile;

class BootChooser : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(script_, kBootChooserScript); }

  configurator_testing::ProgramRun Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"/bin/bash", script_});
    return RunProgram(args, world_.Env(), world_.root(), input, 30000);
  }

  // In a terminal: starts the chooser, then types each key once the text
  // before it has appeared; returns everything the terminal showed.
  std::string InTerminal(const std::string& options, const std::vector<std::pair<std::string, std::string>>& script) {
    std::string line = "HOME='" + world_.home() + "' exec /bin/bash '" + script_ + "' " + options;
    platform::PtyChild child = platform::StartInPty(line, 100, 30);
    EXPECT_GE(child.pid, 0);
    std::string screen;
    auto readUntil = [&](const std::string& text) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      char buffer[4096];
      while (screen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const long n = platform::ReadPty(child.master, buffer, sizeof buffer, 100);
        if (n < 0) break;
        screen.append(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
      }
      return screen.find(text) != std::string::npos;
    };
    for (const auto& [waitFor, keys] : script) {
      EXPECT_TRUE(readUntil(waitFor)) << waitFor << "\n" << screen;
      if (!keys.empty()) platform::WritePty(child.master, keys, [] { return true; });
    }
    platform::HangUpSession(child.pid, child.marker, 1000);
    platform::WaitForChildEnd(child.pid);
    platform::ReapChild(child.pid);
    platform::CloseDescriptor(child.master);
    return screen;
  }

  SetupWorld world_;
  std::string script_ = world_.root() + "/bootchooser.sh";
};

TEST_F(BootChooser, WithoutATerminal) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--options", "a:Alpha,b:Beta", "--format", "json"}, "", 0, "{\"chosen\":\"a\",\"reason\":\"no-tty\",", ""},
      {{"--options", "a:Alpha,b:Beta;the hint", "--default", "b"}, "", 0, "b\n", ""},
      {{"--options", "a,b", "--no-tty", "error"}, "", 3, "", "bootchooser: no interactive console\n"},
      {{"--options", "a,b", "--no-tty", "prompt", "--format", "json"}, "b\n", 0,
       "{\"chosen\":\"b\",\"reason\":\"selection\",", ""},
      {{"--options", "a,b", "--no-tty", "prompt"}, "2\n", 0, "b\n", ""},
      {{"--options", "a,b", "--no-tty", "prompt"}, "\n", 0, "a\n", ""},
      {{"--mode", "confirm", "--on-timeout", "go"}, "", 0, "go\n", ""},
      {{"--options", "a", "--timeout", "soon"}, "", 2, "", "bootchooser: bad --timeout\n"},
      {{"--mode", "menu"}, "", 2, "", "bootchooser: menu mode needs --options\n"},
      {{"--mode", "confirm"}, "", 2, "", "bootchooser: no default (need --default / --on-timeout)\n"},
      {{"--options-file", "/nonexistent"}, "", 2, "", "bootchooser: cannot read --options-file\n"},
  };
  for (const Case& c : cases) {
    const auto run = Run(c.args, c.input);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[1] << run.err;
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << c.args[1] << ": " << run.out;
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err) << c.args[1];
    }
  }

  WriteFile(world_.root() + "/options.json",
            "[{\"id\": \"nova\", \"label\": \"Nova \\\"N\\\"\", \"hint\": \"named\"},\n {\"id\": \"generic\", "
            "\"label\": \"Generic\"}]");
  const auto fromFile = Run({"--options-file", world_.root() + "/options.json", "--no-tty", "prompt"}, "gen\n");
  EXPECT_EQ(fromFile.out, "generic\n") << fromFile.err;
  EXPECT_NE(fromFile.err.find("[nova]"), std::string::npos);

  const auto emitted = Run({"--options", "a,b", "--default", "b", "--emit", "file"});
  EXPECT_EQ(emitted.exitCode, 0);
  EXPECT_EQ(emitted.out, "");
  const std::string choice = ReadFile(world_.home() + "/.Marrowin/bots/.bootchoice");
  EXPECT_EQ(choice.rfind("{\"chosen\":\"b\",\"reason\":\"no-tty\",\"ts\":", 0), 0u) << choice;
  EXPECT_NE(choice.find(",\"ttl_ms\":30000}"), std::string::npos);
}

TEST_F(BootChooser, InATerminal) {
  // Untouched: the countdown runs out.
  std::string screen = InTerminal("--prompt 'Who?' --options 'a:Alpha,b:Beta;second' --timeout 1 --format json",
                                  {{"reason\":\"timeout\"", ""}});
  EXPECT_NE(screen.find("Who?"), std::string::npos);
  EXPECT_NE(screen.find("  2) Beta  - second"), std::string::npos);
  EXPECT_NE(screen.find("1) Alpha [default]"), std::string::npos);
  EXPECT_NE(screen.find("(1s left - press a key to choose | Enter = default)"), std::string::npos);
  EXPECT_NE(screen.find("{\"chosen\":\"a\""), std::string::npos);

  // A digit picks at once; a letter that begins one id picks it.
  screen = InTerminal("--options 'a:Alpha,b:Beta' --timeout 30", {{"left", "2"}, {"b\r\n", ""}});
  screen = InTerminal("--options 'nova:Nova,generic:Generic' --timeout 30 --format json",
                      {{"left", "g"}, {"\"chosen\":\"generic\",\"reason\":\"keypress\"", ""}});

  // Any other key: selection mode, Down wraps, Enter takes the highlight.
  screen = InTerminal("--options 'a:Alpha,b:Beta,c:Gamma' --default c --timeout 30 --format json",
                      {{"left", "x"}, {"Up/Down", "\x1b[B"}, {"> 1) Alpha", "\r"},
                       {"\"chosen\":\"a\",\"reason\":\"selection\"", ""}});

  // Confirm mode: a key means the --on-key answer.
  screen = InTerminal("--mode confirm --prompt 'Restore?' --on-timeout yes --on-key no --timeout 30",
                      {{"press any key to go from here", " "}, {"no\r\n", ""}});
  EXPECT_NE(screen.find("(auto in 30s"), std::string::npos);

  // A key that is not a cancel key is read and ignored.
  screen = InTerminal("--options 'a,b' --cancel-key enter --timeout 1 --format json",
                      {{"left", "2"}, {"\"reason\":\"timeout\"", ""}});
}

}  // namespace
