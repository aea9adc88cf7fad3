// The memory verbs as a user reaches them: the real mw binary forwarding to
// a resident on a free loopback port with a temporary data root. Restarts,
// kill -9, a cut journal and two residents on one data root show that
// nothing stored is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/disk_io.h"
#include "tests/cli/mw_process.h"
#include "tests/cli/resident_pid.h"
#include "tests/server/test_server.h"

namespace {

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

// Reads a journal with Python's struct module, independent of the loader:
// one line "topic#n kind text" per record, numbered per topic.
constexpr const char* kPythonReader = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
assert data[:4] == b'MRW2'
pos, counts = 4, {}
def u32():
    global pos
    (v,) = struct.unpack_from('<I', data, pos); pos += 4; return v
def text():
    global pos
    n = u32(); s = data[pos:pos + n]; pos += n; return s.decode('utf-8')
while pos < len(data):
    kind = u32(); body = text(); topic = text()
    for _ in range(u32()): text()
    if kind & 0x80000000: pos += 4 * u32()
    counts[topic] = counts.get(topic, 0) + 1
    print('%s#%d %d %s' % (topic, counts[topic], kind, body))
)";

class MemoryEndToEndTest : public ::testing::Test {
 protected:
  std::string Mw(const std::string& line, std::uint16_t port = 0) {
    const MwRun run = world_.Run(port == 0 ? port_ : port, {line});
    EXPECT_TRUE(run.finished) << line << "\n" << run.err;
    // A failed answer is on standard error, with exit status 1.
    EXPECT_EQ(run.exitCode, testing_mw::StatusOfAnswer(run)) << line << "\n" << run.err;
    return testing_mw::AnswerOf(run);
  }
  std::string Journal(const std::string& context) const { return world_.conf() + "/.contexts/" + context + "/data.mem"; }
  std::string PythonRead(const std::string& journal) const {
    const std::string script = world_.work() + "/reader.py";
    EXPECT_TRUE(platform::WriteWholeFile(script, kPythonReader));
    FILE* pipe = ::popen(("python3 " + script + " " + journal).c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    return out;
  }
  void Stop(std::uint16_t port = 0) { ASSERT_TRUE(testing_mw::StopResident(port == 0 ? port_ : port, world_.conf())); }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
};

TEST_F(MemoryEndToEndTest, TheVerbsThroughAResidentAndEverythingIsBackAfterARestart) {
  EXPECT_EQ(Mw("memory.add bot, notes, plan, , Alice: ship it in Oslo on 5 March 2024"),
            "OK: memory 'plan' added to context(s): notes\n");
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(Mw("memory.addmemo bot, notes, log, , todo, entry " + std::to_string(i)),
              "OK: memo " + std::to_string(i) + " [todo] appended to 'log' in context(s): notes\n");
  }
  EXPECT_EQ(Mw("memory.deletememo bot, notes, log, 2"),
            "OK: memo 2 deleted from 'log' (3 left; previous file kept at data.mem.last)\n");
  const std::string memos = "OK: 'log' \xe2\x80\x94 3 memo(s)\n  1. [todo] entry 1\n  2. [todo] entry 3\n  3. [todo] entry 4\n";
  EXPECT_EQ(Mw("memory.memos bot, notes, log"), memos);

  const std::string tree = world_.work() + "/tree";
  ASSERT_TRUE(MakeDirectories(tree));
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(platform::WriteWholeFile(tree + "/f" + std::to_string(i) + ".txt", ""));
  EXPECT_EQ(Mw("memory.indexdir bot, files, " + tree), "OK: indexed 250 file(s) from " + tree + " into context 'files'\n");
  const std::string browse = Mw("Marrowin memory.browse bot, files");
  EXPECT_EQ(browse.substr(0, browse.find(" \xe2\x80\x94")), "OK: context 'files'");
  EXPECT_EQ(browse.substr(browse.rfind("  ...")), "  ... (50 more)\n");

  const std::string built = "OK: shadow 'notes_w5' built \xe2\x80\x94 3 frame rows from 4 memos across 2 topics (3 W topics)\n";
  EXPECT_EQ(Mw("memory.w5build bot, notes, now"), built);
  const std::string frame = Mw("memory.w5 bot, notes, plan");
  EXPECT_EQ(Mw("memory"), Mw("memory.help"));
  EXPECT_EQ(Mw("memory").substr(0, 14), "OK: memory \xe2\x80\x94");

  Stop();
  EXPECT_EQ(Mw("memory.memos bot, notes, log"), memos);
  EXPECT_EQ(Mw("memory.w5 bot, notes, plan"), frame);
  EXPECT_EQ(Mw("memory.who bot, notes_w5, ali"), "OK: 3 topic(s) on who 'ali':\n  who_alice\n  when_2024-03-05\n  where_oslo\n");
  EXPECT_EQ(Mw("memory.browse bot, files").substr(0, browse.find('\n')), browse.substr(0, browse.find('\n')));
  EXPECT_EQ(PythonRead(Journal("notes")), "plan#1 0 Alice: ship it in Oslo on 5 March 2024\n"
                                          "log#1 32768 entry 1\nlog#2 32768 entry 3\nlog#3 32768 entry 4\n");
}

TEST_F(MemoryEndToEndTest, KillNineBetweenAppendsLosesNothingAndACutTailLoadsWhatIsWhole) {
  for (int i = 1; i <= 3; ++i) Mw("memory.addmemo bot, crash, t, , , memo " + std::to_string(i));
  const pid_t resident = testing_mw::ResidentPid(world_.conf(), port_);
  ASSERT_GT(resident, 0);
  ASSERT_EQ(::kill(resident, SIGKILL), 0);
  for (int i = 0; i < 3000 && ::kill(resident, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  EXPECT_EQ(Mw("memory.getmemo bot, crash, t, 3"), "OK: memo 3/3 [untyped]\nmemo 3\n");
  Stop();

  // A crash mid-write leaves part of a record; the next start keeps the
  // whole ones, puts the rest aside and appends behind them.
  std::string bytes;
  ASSERT_TRUE(platform::ReadWholeFile(Journal("crash"), bytes));
  ASSERT_TRUE(platform::WriteWholeFile(Journal("crash"), bytes.substr(0, bytes.size() - 2)));
  EXPECT_EQ(Mw("memory.addmemo bot, crash, t, , , memo 4"), "OK: memo 3 appended to 't' in context(s): crash\n");
  EXPECT_EQ(PythonRead(Journal("crash")), "t#1 0 memo 1\nt#2 0 memo 2\nt#3 0 memo 4\n");
  EXPECT_TRUE(PathExists(Journal("crash") + ".torn1"));
}

TEST_F(MemoryEndToEndTest, TwoResidentsOnOneDataRootShareContexts) {
  const std::uint16_t other = testing_server::FreePort();
  ResidentGuard otherGuard{other, world_.conf()};
  Mw("memory.addmemo bot, shared, t, , , from the first");
  Mw("memory.addmemo bot, shared, t, , , from the second", other);
  Mw("memory.addmemo bot, shared, t, , , first again");
  const std::string all = "OK:\nfrom the first\nfrom the second\nfirst again\n";
  EXPECT_EQ(Mw("memory.retrieve bot, shared, t"), all);
  EXPECT_EQ(Mw("memory.retrieve bot, shared, t", other), all);

  EXPECT_EQ(Mw("memory.deletememo bot, shared, t, 1"),
            "OK: memo 1 deleted from 't' (2 left; previous file kept at data.mem.last)\n");
  Mw("memory.addmemo bot, shared, t, , , second later", other);
  const std::string rest = "OK:\nfrom the second\nfirst again\nsecond later\n";
  EXPECT_EQ(Mw("memory.retrieve bot, shared, t"), rest);
  EXPECT_EQ(Mw("memory.retrieve bot, shared, t", other), rest);
  Stop(other);
}

// A context or topic name a reader cannot see for what it is: refused with
// the reason on every door (the command line exits 1, the line door answers
// the error, the tool call is an error), and nothing is stored.
TEST_F(MemoryEndToEndTest, AnUnseenCharacterInANewNameIsRefusedOnEveryDoor) {
  Mw("memory.add bot, seen, plan, , first");
  const struct {
    const char* what;
    std::string context, topic;  // as a line writes them
    std::string jsonContext, jsonTopic;
    const char* refusal;
  } names[] = {
      {"context", "ctx\u202Eevil", "plan", "ctx\\u202Eevil", "plan",
       "the context name 'ctx<U+202E>evil' holds a direction character (U+202E)"},
      {"topic", "seen", "top\u200Bic", "seen", "top\\u200Bic",
       "the topic 'top<U+200B>ic' holds an invisible character (U+200B)"},
  };
  const std::string json = "Content-Type: application/json\r\n";
  for (const auto& name : names) {
    SCOPED_TRACE(name.what);
    const std::string line = "memory.add bot, " + name.context + ", " + name.topic + ", , hidden";
    const MwRun cli = world_.Run(port_, {line});
    EXPECT_EQ(cli.exitCode, 1) << cli.err;
    EXPECT_NE(testing_mw::AnswerOf(cli).find(name.refusal), std::string::npos) << testing_mw::AnswerOf(cli);

    const testing_server::Answer http = testing_server::Request(port_, "POST", "/interp", "", line);
    EXPECT_EQ(http.body.rfind("ERROR: ", 0), 0u) << http.body;
    EXPECT_NE(http.body.find(name.refusal), std::string::npos) << http.body;

    const testing_server::Answer mcp = testing_server::Request(
        port_, "POST", "/mcp", json,
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"memory.add\","
        "\"arguments\":{\"context\":\"" + name.jsonContext + "\",\"topic\":\"" + name.jsonTopic +
        "\",\"content\":\"hidden\"}}}");
    EXPECT_NE(mcp.body.find(name.refusal), std::string::npos) << mcp.body;
    EXPECT_NE(mcp.body.find("\"isError\":true"), std::string::npos) << mcp.body;
  }
  EXPECT_EQ(Mw("memory.contexts bot").find("evil"), std::string::npos);
  EXPECT_EQ(Mw("memory.retrieve bot, seen, plan"), "OK:\nfirst\n");
  EXPECT_EQ(PythonRead(Journal("seen")), "plan#1 0 first\n");
}

}  // namespace
