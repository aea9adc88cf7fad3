// The front door never guesses: options it cannot read, and lines that only
// a refusal answers, end in the door itself. Nothing is started for them
// and nothing is sent to any port; a refused machine word runs nowhere.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../server/test_server.h"
#include "mw_process.h"
#include "stand_in.h"

using testing_client::StandIn;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

// The word "{port}" in a row stands for the port of the pass.
std::vector<std::string> GuessArgs(const std::vector<std::string>& words, std::uint16_t port) {
  std::vector<std::string> args = {MW_BINARY};
  for (const std::string& word : words) args.push_back(word == "{port}" ? std::to_string(port) : word);
  return args;
}

bool GuessFolderIsEmpty(const std::string& folder) {
  return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
}

}  // namespace

TEST(FrontDoorGuesses, WhatTheDoorRefusesStartsAndSendsNothing) {
  MwWorld world;
  // Stand-ins of the machine words record whether they ran.
  const std::string bin = world.work() + "/bin";
  const std::string ran = world.work() + "/ran";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(ran);
  for (const char* program : {"shutdown", "reboot", "poweroff"}) {
    std::ofstream(bin + "/" + program) << "#!/bin/sh\ntouch '" << ran << "/" << program << "'\n";
    chmod((bin + "/" + program).c_str(), 0755);
  }
  world.SetEnvironment("PATH", bin + ":" + world.Environment("PATH"));
  const std::string conf = world.conf();
  const std::string kUsage = "usage: mw [--port <port>]";
  const std::string kRefusal = "' changes this machine; run it as a '!' line if you mean it\n";

  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;  // the start of standard error
    bool usage;       // the usage follows
  } cases[] = {
      // A repeated option keeps the last value, so these would reach the
      // port of the pass if the door guessed.
      {{"--port", "{port}", "--conf", conf, "--port"}, 2, "ERROR: --port needs a value\n", true},
      {{"--port", "{port}", "--conf"}, 2, "ERROR: --conf needs a value\n", true},
      {{"--port", "{port}", "--conf", conf, "-p", "abc", "write a.txt content: x"}, 2,
       "ERROR: -p takes a port number from 0 to 65535, not 'abc'\n", true},
      {{"--port", "{port}", "--conf", conf, "--port", "", "write a.txt content: x"}, 2,
       "ERROR: --port takes a port number from 0 to 65535, not ''\n", true},
      {{"--port", "{port}", "--conf", conf, "--bogus-option"}, 2, "ERROR: unknown option '--bogus-option'\n", true},
      {{"--port", "{port}", "--conf", conf, "-", "-version"}, 2, "ERROR: unknown option '-'\n", true},
      {{"--port", "{port}", "--conf", conf, "--help", "memory"}, 2, "ERROR: --help takes no other words\n", true},
      // Machine words: refused before any resident is asked or started.
      {{"--port", "{port}", "--conf", conf, "shutdown now"}, 1, "ERROR: 'shutdown" + kRefusal, false},
      {{"--port", "{port}", "--conf", conf, "sh", "-c", "shutdown"}, 1, "ERROR: 'shutdown" + kRefusal, false},
      {{"--port", "{port}", "--conf", conf, "bash", "-c", "reboot"}, 1, "ERROR: 'reboot" + kRefusal, false},
      {{"--port", "{port}", "--conf", conf, "env 'poweroff'"}, 1, "ERROR: 'poweroff" + kRefusal, false},
      {{"--port", "{port}", "--conf", conf, "sh -c re''boot"}, 1, "ERROR: 'reboot" + kRefusal, false},
      // Help is an answer.
      {{"--port", "{port}", "--conf", conf, "--help"}, 0, "", false},
      {{"--port", "{port}", "--conf", conf, "mterm", "--help"}, 0, "", false},
  };
  // Once with nothing on the port (a guessing door starts a resident
  // there), once with a stand-in that counts what reaches it.
  StandIn listener(StandIn::Mode::kAnswer, testing_client::HttpAnswerText("404 Not Found", "{}"));
  const std::uint16_t quiet = testing_server::FreePort();
  for (const std::uint16_t port : {quiet, listener.port()}) {
    ResidentGuard guard(port, conf);
    for (const Case& c : cases) {
      const std::vector<std::string> args = GuessArgs(c.words, port);
      const std::string what = args.back() + (port == quiet ? " (nothing listens)" : " (a listener)");
      const MwRun run = world.RunArgs(args);
      ASSERT_TRUE(run.finished) << what;
      EXPECT_EQ(run.exitCode, c.status) << what << "\n" << run.out << run.err;
      EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << what;
      if (c.usage) {
        EXPECT_EQ(run.err.substr(c.err.size(), kUsage.size()), kUsage) << what;
        EXPECT_EQ(run.out, "") << what;
      }
      if (c.status == 0) {
        EXPECT_NE(run.out, "") << what;
      }
      EXPECT_EQ(listener.requests(), 0) << what;
      EXPECT_EQ(ProbeResident(quiet), kProbeNothing) << what;
      EXPECT_FALSE(
          std::filesystem::exists(world.run() + "/Marrowin/Marrowin_resident_daemon_" + std::to_string(port) + ".lock"))
          << what;
      EXPECT_TRUE(GuessFolderIsEmpty(conf)) << what;
      EXPECT_TRUE(GuessFolderIsEmpty(world.work() + "/ran")) << what;
    }
  }
}
