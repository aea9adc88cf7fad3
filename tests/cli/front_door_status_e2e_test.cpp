// What the real mw tells a script through a resident: its exit status
// (0 for an answer, 1 for an "ERROR: " answer on standard error, a shell
// line's own status, grep's 0 / 1 / 2, 2 for a resident that never answered
// and for words that are wrong), the exact bytes of files, "mw shutdown"
// with and without a resident, and the program words that change the
// machine, which never run unless a "!" line says so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../server/test_server.h"
#include "server/product_version.h"
#include "mw_process.h"
#include "named_resident.h"
#include "stand_in.h"

using testing_client::HttpAnswerText;
using testing_client::StandIn;
using testing_mw::Input;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

std::string ReadStatusFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool StatusPathExists(const std::string& path) { return std::filesystem::exists(path); }

TEST(FrontDoorStatus, TheExitStatusFollowsTheAnswer) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  std::filesystem::create_directories(world.work() + "/tree");
  std::ofstream(world.work() + "/tree/a.txt") << "alpha\nbeta\n";
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out;  // standard output, or its start when it ends in "..."
    std::string err;  // standard error without notices, likewise
  } cases[] = {
      {{"write s.txt content: x"}, 0, "OK: created file s.txt v1\n...", ""},
      {{"fs:cat nope.txt"}, 1, "", "ERROR: no such file: nope.txt\n"},
      {{"hello there friend"}, 1, "", "ERROR: couldn't parse that (try: Marrowin help)\n"},
      {{"!true"}, 0, "OK: shell output:\n(no output)\n", ""},
      {{"!exit 3"}, 3, "OK: shell output:\n[exit 3]\n", ""},
      {{"!echo out; echo err >&2; exit 7"}, 7, "OK: shell output:\nout\nerr\n[exit 7]\n", ""},
      {{"grep", "beta", "tree"}, 0, "beta\n", "-- 1 matching line(s) in 1 file(s)..."},
      {{"grep", "gamma", "tree"}, 1, "", "-- 0 matching line(s) in 0 file(s)..."},
      {{"grep", "(", "tree"}, 2, "", "ERROR: bad pattern: ..."},
      {{"grep", "beta", "missing", "tree"}, 2, "beta\n", "grep: missing: no such file or directory\n..."},
      {{"grep", "-q", "beta", "tree"}, 0, "", ""},
      {{"grep", "-q", "gamma", "tree"}, 1, "", ""},
      {{"grep", "-q", "beta", "missing", "tree"}, 0, "", ""},
      {{"grep"}, 2, "", "usage: grep ..."},
      {{"mterm", "kill", "t1"}, 2, "", "usage: mw mterm..."},
  };
  for (const Case& c : cases) {
    const MwRun run = world.Run(port, c.words);
    const std::string err = testing_mw::WithoutNotices(run.err);
    const std::string what = c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : "");
    EXPECT_EQ(run.exitCode, c.status) << what << "\n" << run.out << err;
    for (const auto& [got, want] : {std::pair{run.out, c.out}, std::pair{err, c.err}}) {
      if (want.size() >= 3 && want.compare(want.size() - 3, 3, "...") == 0) {
        EXPECT_EQ(got.rfind(want.substr(0, want.size() - 3), 0), 0u) << what << "\n" << got;
      } else {
        EXPECT_EQ(got, want) << what;
      }
    }
  }

  // Piped lines: every answer is printed, and the status is that of the
  // last line that failed.
  MwRun piped = world.Run(port, {}, Input::kText, "!exit 4\nfs:cat s.txt\nfs:cat nope.txt\n!true\n");
  EXPECT_EQ(piped.exitCode, 1);
  EXPECT_EQ(piped.out, "OK: shell output:\n[exit 4]\nxOK: shell output:\n(no output)\n");
  EXPECT_EQ(testing_mw::WithoutNotices(piped.err), "ERROR: no such file: nope.txt\n");
  // The local road answers alike.
  MwRun local = world.Run(0, {"!exit 5"});
  EXPECT_EQ(local.exitCode, 5);
  EXPECT_EQ(world.Run(0, {"fs:cat nope.txt"}).exitCode, 1);
  // Without HOME the door hands the line to the engine, which forwards it
  // alike.
  world.SetEnvironment("HOME", "");
  const MwRun homeless = world.Run(port, {"fs:cat s.txt"});
  EXPECT_EQ(homeless.exitCode, 0) << homeless.err;
  EXPECT_EQ(homeless.out, "x");
}

// A grep line that fails before grep runs is grep's trouble (2), never its
// "nothing selected" (1): refused as too large, or answered by an error of
// the server; any other line that fails so is 1.
TEST(FrontDoorStatus, AGrepLineThatFailsIsStatusTwo) {
  MwWorld world;
  StandIn failing([](const std::string& request, bool&) {
    return request.rfind("GET /health", 0) == 0
               ? HttpAnswerText("200 OK", "{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"" +
                                              std::string(kProductVersion) + "\"}")
               : HttpAnswerText("500 Internal Server Error", "broken");
  });
  testing_client::NameAsResident(world.conf(), failing.port());
  EXPECT_EQ(world.Run(failing.port(), {"grep", "x", "."}).exitCode, 2);
  EXPECT_EQ(world.Run(failing.port(), {"fs:cat", "a.txt"}).exitCode, 1);

  MwWorld real;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, real.conf());
  std::vector<std::string> huge = {"grep"};
  for (int i = 0; i < 10; ++i) huge.insert(huge.end(), {"-e", std::string(110000, 'a')});
  huge.push_back(".");
  const MwRun refused = real.Run(port, huge);
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_NE(refused.err.find("ERROR: command too large (limit 1 MiB)"), std::string::npos) << refused.err;
}

TEST(FrontDoorStatus, ALineNobodyAnswersIsStatusTwo) {
  MwWorld world;
  // The data root's resident answers the probe, then takes the line and
  // closes without a word.
  StandIn mute([](const std::string& request, bool&) {
    return request.rfind("GET /health", 0) == 0
               ? HttpAnswerText("200 OK", "{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"1.0.11\"}")
               : std::string();
  });
  testing_client::NameAsResident(world.conf(), mute.port());
  const MwRun run = world.Run(mute.port(), {"fs:cat a.txt"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "ERROR: the resident took the command but gave no answer\n");
}

// A file's bytes come out exactly as stored: no line feed added, NUL and
// bytes that are not UTF-8 kept, also a file that begins "ERROR".
TEST(FrontDoorStatus, FilesAreReadBackByteForByte) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  const std::string tree = world.work() + "/bytes";
  std::filesystem::create_directories(tree);
  const std::pair<const char*, std::string> files[] = {
      {"plain.txt", "no line feed at the end"},
      {"lf.txt", "a line feed at the end\n"},
      {"crlf.txt", "windows\r\nlines\r\n"},
      {"nul.txt", std::string("before\0after\0", 13)},
      {"latin1.txt", "caf\xe9 cr\xe8me \xff\xfe"},
      {"error.txt", "ERROR: this is only the file's text\n"},
      {"empty.txt", ""},
  };
  for (const auto& [name, bytes] : files) std::ofstream(tree + "/" + name, std::ios::binary) << bytes;
  ASSERT_EQ(world.Run(port, {"enroll", tree}).exitCode, 0);
  for (const auto& [name, bytes] : files) {
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"fs:cat", name}, {"read " + std::string(name)}, {"fsvctl:open <path>" + std::string(name) + "</path>"}}) {
      // Written to a file by the shell, as "mw fs:cat f > copy" would.
      const std::string copy = world.work() + "/copy";
      std::filesystem::remove(copy);
      const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(out, 0);
      int err[2];
      ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
      const pid_t pid = world.Start(world.Args(port, words), out, err[1], open("/dev/null", O_RDONLY | O_CLOEXEC));
      int status = 0;
      waitpid(pid, &status, 0);
      close(err[0]);
      EXPECT_EQ(WEXITSTATUS(status), 0) << words[0] << " " << name;
      EXPECT_EQ(std::system(("cmp -s '" + tree + "/" + name + "' '" + copy + "'").c_str()), 0) << words[0] << " "
                                                                                           << name;
      EXPECT_EQ(ReadStatusFile(copy), bytes) << words[0] << " " << name;
    }
  }
  // An older version is bytes too.
  std::ofstream(tree + "/plain.txt", std::ios::binary) << "changed";
  bool changed = false;
  for (int i = 0; i < 600 && !changed; ++i) {
    changed = world.Run(port, {"fs:cat", "plain.txt"}).out == "changed";
    if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(changed);
  EXPECT_EQ(world.Run(port, {"fsvctl:open <path>plain.txt</path><version>1</version>"}).out, "no line feed at the end");
}

TEST(FrontDoorStatus, ShutdownStopsTheResidentOfThePort) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  const std::string where = "port " + std::to_string(port);
  for (const char* word : {"shutdown", "stop"}) {
    // None runs: nothing to stop, and none is started.
    MwRun none = world.Run(port, {word});
    EXPECT_EQ(none.exitCode, 1) << word;
    EXPECT_EQ(none.out, "") << word;
    EXPECT_EQ(none.err, "ERROR: no resident runs on " + where + "\n") << word;
    EXPECT_EQ(ProbeResident(port), kProbeNothing);

    // The first line that starts one says so, with the way to stop it.
    MwRun first = world.Run(port, {"fsstat:stores"});
    EXPECT_EQ(first.err, "Marrowin: started a resident on " + where + " (data root " + world.conf() +
                             "); stop it with: mw --port " + std::to_string(port) + " --conf " + world.conf() +
                             " shutdown\n");
    EXPECT_EQ(world.Run(port, {"fsstat:stores"}).err, "");  // once
    MwRun stopped = world.Run(port, {word});
    EXPECT_EQ(stopped.exitCode, 0) << word << stopped.err;
    EXPECT_EQ(stopped.out, "OK: stopped the resident on " + where + "\n");
    EXPECT_EQ(ProbeResident(port), kProbeNothing);
  }
  // The resident of another data root is sent no token, and does not stop.
  world.Run(port, {"fsstat:stores"});
  const MwRun other = world.RunArgs({MW_BINARY, "--port", std::to_string(port), "--conf", world.work(), "shutdown"});
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_EQ(other.err.rfind("ERROR: " + where + " is held by process ", 0), 0u) << other.err;
  EXPECT_NE(other.err.find("(not the resident of " + world.work() + "); nothing was sent\n"), std::string::npos)
      << other.err;
  EXPECT_EQ(ProbeResident(port), kProbeSameVersion);
}

// The words a person types to mean the resident's action, and every program
// that changes the machine or ends processes, never run from a bare word:
// stand-ins of the same names first on PATH record whether they ran.
TEST(FrontDoorStatus, ProgramsThatChangeTheMachineRunOnlyAsBangLines) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  const std::string bin = world.work() + "/bin";
  const std::string ran = world.work() + "/ran";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(ran);
  const char* programs[] = {"shutdown", "reboot", "halt", "poweroff", "init",   "telinit", "systemctl",
                            "loginctl", "kill",   "killall", "pkill",  "mkfs", "mkfs.ext4", "dd",
                            "wipefs",   "fdisk",  "parted"};
  for (const char* program : programs) {
    std::ofstream(bin + "/" + program) << "#!/bin/sh\ntouch '" << ran << "/" << program << "'\n";
    chmod((bin + "/" + program).c_str(), 0755);
  }
  world.SetEnvironment("PATH", bin + ":" + world.Environment("PATH"));
  for (const char* program : programs) {
    for (const std::string& line : {std::string(program) + " now", "sudo " + std::string(program) + " -f",
                                    "env X=1 " + std::string(program)}) {
      const MwRun run = world.Run(port, {line});
      EXPECT_EQ(run.exitCode, 1) << line;
      EXPECT_EQ(testing_mw::WithoutNotices(run.err),
                "ERROR: '" + std::string(program) + "' changes this machine; run it as a '!' line if you mean it\n")
          << line;
    }
    EXPECT_FALSE(StatusPathExists(ran + "/" + program)) << program;
  }
  // Behind any program that runs another.
  for (const char* line : {"xargs shutdown", "busybox poweroff", "timeout 5 kill 1", "nsenter -t 1 reboot"}) {
    EXPECT_EQ(world.Run(port, {line}).exitCode, 1) << line;
  }
  EXPECT_TRUE(std::filesystem::is_empty(ran));
  // The local road refuses alike; a "!" line runs what it says.
  EXPECT_EQ(world.Run(0, {"reboot"}).exitCode, 1);
  EXPECT_FALSE(StatusPathExists(ran + "/reboot"));
  const MwRun bang = world.Run(port, {"!reboot now"});
  EXPECT_EQ(bang.exitCode, 0) << bang.out << bang.err;
  EXPECT_TRUE(StatusPathExists(ran + "/reboot"));
  // Other programs still run as program lines.
  EXPECT_EQ(world.Run(port, {"uname"}).out.rfind("OK: shell output:\n", 0), 0u);
}

// A version carries who made it: the author "mw author" set for the
// console and the command line, the caller's own name for every other door.
TEST(FrontDoorStatus, VersionsCarryTheirCallersName) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  using testing_server::Request;
  ASSERT_EQ(world.Run(port, {"author wrenly"}).exitCode, 0);
  ASSERT_EQ(world.Run(port, {"write a.txt content: by the person"}).exitCode, 0);
  EXPECT_EQ(Request(port, "POST", "/interp", "", "fsvctl:checkin <path>a.txt</path><content>by mcp</content>").status,
            "200 OK");
  EXPECT_EQ(
      Request(port, "POST", "/interp?bot=helper", "", "fsvctl:checkin <path>a.txt</path><content>by helper</content>")
          .status,
      "200 OK");
  const std::string a2a =
      Request(port, "POST", "/a2a", "",
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"message/send\",\"params\":{\"message\":{\"kind\":\"message\","
              "\"role\":\"user\",\"messageId\":\"m\",\"parts\":[{\"kind\":\"text\",\"text\":\"fsvctl:checkin "
              "<path>a.txt</path><content>by a2a</content>\"}]}}}")
          .body;
  EXPECT_NE(a2a.find("OK: checked in a.txt"), std::string::npos) << a2a;
  EXPECT_EQ(Request(port, "POST", "/chat/say?bot=ranger&channel=general", "",
                    ">fsvctl:checkin <path>a.txt</path><content>by ranger</content>")
                .status,
            "200 OK");
  ASSERT_EQ(world.Run(port, {"write a.txt content: by the person again"}).exitCode, 0);
  const std::string log = world.Run(port, {"fsvctl:log <path>a.txt</path>"}).out;
  std::vector<std::string> authors;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string version, author;
    if (words >> version >> author && version.rfind("v", 0) == 0) authors.push_back(author);
  }
  EXPECT_EQ(authors, (std::vector<std::string>{"wrenly", "mcp", "helper", "a2a", "ranger", "wrenly"})) << log;
}

}  // namespace

// An answer that cannot be written fails the command as it fails GNU cat:
// "mw: write error: REASON" on standard error and exit 1 (2 for grep, as GNU
// grep: its 1 says "nothing selected"), on every road
// (the lean door forwarding to a resident, the engine's own words, the
// local road without a resident), small answers and large ones alike; a
// full disk and a closed standard output both count, and an answer never
// lands in a file mw opened in its place.
TEST(FrontDoorStatus, AnAnswerThatCannotBeWrittenFails) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  std::ofstream(world.work() + "/small.txt") << "alpha\n";
  std::ofstream(world.work() + "/big.txt") << std::string(3 << 20, 'b') << "\n";
  const MwRun enrolled = world.Run(port, {"enroll", world.work()});
  ASSERT_EQ(enrolled.exitCode, 0) << enrolled.out << enrolled.err;
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after the program's name
    bool reasonKnown;  // the door wrote the bytes itself and kept the system's reason
    int status = 1;
  } cases[] = {
      {"forwarded, small", {"--port", std::to_string(port), "--conf", world.conf(), "fs:cat small.txt"}, true},
      {"forwarded, 3 MB", {"--port", std::to_string(port), "--conf", world.conf(), "fs:cat big.txt"}, true},
      {"the engine's own word", {"--version"}, false},
      {"the local road", {"--port", "0", "--conf", world.conf(), "!echo local"}, false},
      {"forwarded grep", {"--port", std::to_string(port), "--conf", world.conf(), "grep", "-n", "alpha", "small.txt"},
       true, 2},
      {"grep on the local road", {"--port", "0", "--conf", world.conf(), "grep", "alpha", "small.txt"}, false, 2},
  };
  for (const char* sink : {"/dev/full", ""}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (*sink != 0 ? " > /dev/full" : " >&-"));
      // A closed standard output, as the shell's ">&-" leaves it: the
      // answer must not land in the first file mw opens.
      std::vector<std::string> args = {"/bin/sh", "-c", *sink != 0 ? "exec \"$0\" \"$@\"" : "exec \"$0\" \"$@\" >&-",
                                       MW_BINARY};
      args.insert(args.end(), c.args.begin(), c.args.end());
      int err[2];
      ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
      const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      const int out = open(*sink != 0 ? sink : "/dev/null", O_WRONLY | O_CLOEXEC);
      const pid_t pid = world.Start(args, out, err[1], in);
      close(in);
      std::string errText;
      char buffer[4096];
      for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) errText.append(buffer, static_cast<size_t>(n));
      close(err[0]);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), c.status) << errText;
      const std::string expected = *sink == 0                ? "mw: write error: Bad file descriptor\n"
                                   : c.reasonKnown ? "mw: write error: No space left on device\n"
                                                   : "mw: write error: ";
      EXPECT_NE(testing_mw::WithoutNotices(errText).find(expected), std::string::npos) << errText;
    }
  }
  // Nothing of an answer went into a file of the data root (the pattern
  // does not match the line that asks for it, as a turn log keeps it).
  const MwRun found = world.Run(port, {"!grep -rl 'OK: shell outpu[t]:' '" + world.conf() + "' || true"});
  EXPECT_EQ(found.out, "OK: shell output:\n(no output)\n") << found.out << found.err;
}
