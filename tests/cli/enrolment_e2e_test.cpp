// Enrolment and the file verbs end to end: the real mw binary forwards each
// line to a real resident on a free loopback port, with its own data root,
// HOME and runtime folder. Files are changed with plain writes, as any
// editor would, and the resident is stopped and started again to show that
// enrolled folders, their history and single-file watches come back. A
// second seat speaks through POST /console/exec?bot=NAME, the door every
// other client uses. Every resident is stopped at the end (ResidentGuard).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "../server/test_server.h"
#include "mw_process.h"
#include "outside_write.h"
#include "resident_pid.h"

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

// How long a wait for a change to show lasts: only a resident that never
// shows it runs into this, so it is generous (on a busy machine a restart
// and its start-up thread may take many seconds).
constexpr int kEventuallyMs = 60000;

void WriteFile(const std::string& path, const std::string& bytes) { ASSERT_TRUE(testing_mw::WriteInPlace(path, bytes)) << path; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Any free loopback port but the one a user's own resident would take.
std::uint16_t TestPort() {
  std::uint16_t port = testing_server::FreePort();
  while (port == 9999) port = testing_server::FreePort();
  return port;
}

bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Whether python3 can be run at all.
bool HavePython() { return std::system("python3 -c 'pass' >/dev/null 2>&1") == 0; }

// Runs the python script file on the arguments (temporary paths without
// quotes); true when it exits 0.
bool PythonAccepts(const std::string& script, const std::vector<std::string>& arguments) {
  std::string command = "python3 '" + script + "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class EnrolmentE2E : public ::testing::Test {
 protected:
  // The answer of one `mw <words>` run against this test's resident.
  std::string Mw(const std::vector<std::string>& words) {
    MwRun run = world_.Run(port_, words);
    EXPECT_TRUE(run.finished) << words.front() << "\n" << run.err;
    EXPECT_EQ(run.exitCode, testing_mw::StatusOfAnswer(run)) << words.front() << "\n" << run.err;
    return testing_mw::AnswerOf(run);
  }

  // Repeats the run until its answer satisfies `done` or the time is up;
  // the last answer either way.
  std::string MwUntil(const std::vector<std::string>& words, const std::function<bool(const std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventuallyMs);
    std::string out = Mw(words);
    while (!done(out) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      out = Mw(words);
    }
    return out;
  }

  // The reply text of one line run as another seat over the resident's
  // console door (the JSON answer, whole).
  std::string AsBot(const std::string& bot, const std::string& line) {
    testing_server::Answer answer = testing_server::Request(port_, "POST", "/console/exec?bot=" + bot, "", line);
    EXPECT_EQ(answer.status, "200 OK") << answer.body;
    return answer.body;
  }

  void StopResident() {
    ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf()));
    ASSERT_EQ(ProbeResident(port_), kProbeNothing);
  }

  // Enrols the folder with the policy flags; skips the test on a machine
  // whose free memory the enrolment's RAM rule refuses.
  std::string Enrol(const std::string& folder, const std::vector<std::string>& flags) {
    std::vector<std::string> words = {"enroll", folder};
    words.insert(words.end(), flags.begin(), flags.end());
    return Mw(words);
  }

  MwWorld world_;
  std::uint16_t port_ = TestPort();
  ResidentGuard guard_{port_, world_.conf()};
};

#define SKIP_WHEN_RAM_REFUSED(reply)                                                     \
  if (Contains(reply, " of RAM but only ")) GTEST_SKIP() << "too little free memory here"

// Whether the history JSON holds an entry for the path stamped "external".
bool HasExternalEntry(const std::string& json, const std::string& path) {
  for (size_t at = json.find("\"path\":\"" + path + "\""); at != std::string::npos;
       at = json.find("\"path\":\"" + path + "\"", at + 1)) {
    const size_t end = json.find('}', at);
    if (json.substr(at, end - at).find("\"seat\":\"external\"") != std::string::npos) return true;
  }
  return false;
}

TEST_F(EnrolmentE2E, AnEnrolledFolderVersionsOutsideEditsAndComesBackAfterARestart) {
  const std::string project = world_.work() + "/project";
  const std::string odd = std::string("odd\x01") + "name.txt";  // a control byte in a Linux file name
  ASSERT_TRUE(std::filesystem::create_directories(project + "/sub"));
  WriteFile(project + "/a.txt", "alpha 1\n");
  WriteFile(project + "/sub/b.txt", "beta 1\n");
  WriteFile(project + "/" + odd, "odd 1\n");
  WriteFile(project + "/blob.bin", "not text\n");

  const std::string enrolled = Enrol(project, {"watch=on", "ext=only:.txt"});
  SKIP_WHEN_RAM_REFUSED(enrolled);
  EXPECT_EQ(enrolled.rfind("OK: enrolled " + project + " \xe2\x80\x94 3 file(s) ingested", 0), 0u) << enrolled;
  EXPECT_TRUE(Contains(enrolled, "watching for changes")) << enrolled;
  EXPECT_TRUE(Contains(enrolled, "\n  policy: [scope=all ext=only:.txt watch=on max=")) << enrolled;
  EXPECT_TRUE(Contains(enrolled, "NOT source controlled: 1 file(s)")) << enrolled;
  EXPECT_TRUE(Contains(enrolled, "\n    - blob.bin")) << enrolled;

  // Plain writes: one in place, one written elsewhere and renamed over.
  WriteFile(project + "/a.txt", "alpha 2\n");
  WriteFile(world_.work() + "/b.next", "beta 2\n");
  ASSERT_EQ(std::rename((world_.work() + "/b.next").c_str(), (project + "/sub/b.txt").c_str()), 0);
  WriteFile(project + "/" + odd, "odd 2\n");
  const std::string history = MwUntil({"fsstat:history"}, [](const std::string& json) {
    return HasExternalEntry(json, "a.txt") && HasExternalEntry(json, "sub/b.txt");
  });
  EXPECT_TRUE(HasExternalEntry(history, "a.txt")) << history;
  EXPECT_TRUE(HasExternalEntry(history, "sub/b.txt")) << history;
  EXPECT_FALSE(Contains(history, "blob.bin")) << history;

  const std::string log = Mw({"fsvctl:log", "<path>a.txt</path>"});
  // A file met at the enrolment predates the log: its first version is by
  // "loaded", at its own modification time.
  EXPECT_EQ(log.rfind("LOG a.txt  (2 versions)\n  v1  loaded  ", 0), 0u) << log;
  EXPECT_TRUE(Contains(log, "\n  v2  external  ")) << log;

  StopResident();

  // The next line starts a resident that enrols the folder again on its
  // start-up thread; the line may come before that thread is done.
  const std::string listing = MwUntil({"dir", project}, [&](const std::string& out) {
    return Contains(out, "(versioned listing)");
  });
  // The name with a control byte is listed in the spelling the verbs take.
  EXPECT_EQ(listing, "OK: 3 file(s) in *ACTIVE* " + project +
                         "  (versioned listing)\n  f  v2\ta.txt\n  f  v2\todd\\x01name.txt\n  f  v2\tsub/b.txt\n");
  EXPECT_EQ(Mw({"fsvctl:open", "<path>odd\\x01name.txt</path><version>1</version>"}), "odd 1\n");
  // Reloaded, the chain is whole, each version under its number with who
  // made it, read back from the history log.
  const std::string logAfter = Mw({"fsvctl:log", "<path>" + project + "/sub/b.txt</path>"});
  EXPECT_EQ(logAfter.rfind("LOG " + project + "/sub/b.txt  (2 versions)\n  v1  loaded  ", 0), 0u) << logAfter;
  EXPECT_TRUE(Contains(logAfter, "\n  v2  external  ")) << logAfter;
  EXPECT_EQ(Mw({"fsvctl:open", "<path>" + project + "/sub/b.txt</path><version>1</version>"}), "beta 1\n");
  EXPECT_EQ(Mw({"fsvctl:open", "<path>" + project + "/sub/b.txt</path>"}), "beta 2\n");
  const std::string stores = Mw({"fsstat:stores"});
  EXPECT_TRUE(Contains(stores, "  * " + project + "\t")) << stores;
  EXPECT_TRUE(Contains(stores, "[scope=all ext=only:.txt watch=on max=")) << stores;

  // The policy came back with its watcher: a new edit is versioned again.
  WriteFile(project + "/a.txt", "alpha 3\n");
  const std::string third = MwUntil({"fsvctl:log", "<path>a.txt</path>"}, [](const std::string& out) {
    return Contains(out, "\n  v3  external  ");
  });
  EXPECT_TRUE(Contains(third, "LOG a.txt  (3 versions)\n")) << third;
  EXPECT_EQ(Mw({"fsvctl:open", "<path>a.txt</path><version>1</version>"}), "alpha 1\n");

  // The history is JSON a browser panel can read; a control byte in a name
  // is logged escaped (as \x01), so it can never split a row.
  if (!HavePython()) GTEST_SKIP() << "python3 is missing: the history JSON is not parsed";
  const std::string historyFile = world_.work() + "/history.json";
  const std::string script = world_.work() + "/check_history.py";
  WriteFile(historyFile, Mw({"fsstat:history"}));
  WriteFile(script,
            "import json, sys\n"
            "rows = json.load(open(sys.argv[1], encoding='utf-8'))\n"
            "external = {(r['path'], r['new']) for r in rows if r['seat'] == 'external'}\n"
            "need = {('a.txt', 2), ('a.txt', 3), ('sub/b.txt', 2), ('odd\\\\x01name.txt', 2)}\n"
            "missing = need - external\n"
            "assert all(r['store'] == sys.argv[2] for r in rows if r['seat'] == 'external')\n"
            "sys.exit('missing: %r' % (missing,) if missing else 0)\n");
  EXPECT_TRUE(PythonAccepts(script, {historyFile, project})) << ReadFile(historyFile);
}

TEST_F(EnrolmentE2E, AWatchedFileKeepsItsPriorBytesAcrossARestart) {
  const std::string loose = world_.work() + "/loose";
  const std::string file = loose + "/notes.txt";
  ASSERT_TRUE(std::filesystem::create_directory(loose));
  WriteFile(file, "first\n");

  // A folder outside every store lists from disk.
  EXPECT_EQ(Mw({"dir", loose}), "OK: unindexed disk listing (not version-controlled)\n  f  6  notes.txt\n");

  const std::string watched = Mw({"watch", file});
  EXPECT_EQ(watched.rfind("OK: watching " + file + " \xe2\x80\x94 ", 0), 0u) << watched;
  EXPECT_TRUE(Contains(watched, "\n  listed in: ")) << watched;

  WriteFile(file, "second\n");
  const std::string one = "  live " + file + "  (1 archived version(s))\n";
  EXPECT_EQ(MwUntil({"watches"}, [&](const std::string& out) { return Contains(out, one); }),
            "OK: 1 watched file(s)\n" + one);

  // The prior bytes sit in an archive file under the data root; the
  // working file keeps the new ones.
  std::vector<std::string> archived;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world_.conf())) {
    if (entry.is_regular_file() && ReadFile(entry.path()) == "first\n") archived.push_back(entry.path());
  }
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_NE(archived[0].find("notes.txt"), std::string::npos) << archived[0];
  EXPECT_EQ(ReadFile(file), "second\n");

  // A new resident watches the listed file again from its start-up thread;
  // the bytes it accepted last are archived on the change whether that
  // comes before the watch is back or after.
  StopResident();
  ASSERT_EQ(MwUntil({"watches"}, [&](const std::string& out) { return Contains(out, one); }),
            "OK: 1 watched file(s)\n" + one);
  WriteFile(file, "third\n");
  const std::string two = "  live " + file + "  (2 archived version(s))\n";
  EXPECT_EQ(MwUntil({"watches"}, [&](const std::string& out) { return Contains(out, two); }),
            "OK: 1 watched file(s)\n" + two);

  EXPECT_EQ(Mw({"unwatch", file}), "OK: unwatched " + file + " (mirror history kept)\n");
  EXPECT_EQ(Mw({"watches"}).rfind("OK: 0 watched file(s)\n", 0), 0u);
}

// Locks belong to seats: the store's author ("cli" here), or a seat a lock
// was handed to. Only the holder, the console or the command line may hand
// a lock on; a waiting seat gets it when the holder's lock is released.
TEST_F(EnrolmentE2E, LocksQueueGrantAndRefuseATransferByANonHolder) {
  const std::string project = world_.work() + "/locked";
  ASSERT_TRUE(std::filesystem::create_directory(project));
  WriteFile(project + "/a.txt", "one\n");
  const std::string enrolled = Enrol(project, {"watch=off"});
  SKIP_WHEN_RAM_REFUSED(enrolled);
  ASSERT_EQ(enrolled.rfind("OK: enrolled " + project, 0), 0u) << enrolled;

  EXPECT_EQ(Mw({"fslock:status", "a.txt"}), "OK: a.txt  unlocked\n");
  EXPECT_EQ(Mw({"fsvctl:checkout", "<path>a.txt</path>"}), "OK: checked out a.txt\n");
  EXPECT_EQ(Mw({"fslock:status", "a.txt"}), "OK: a.txt  LOCKED by cli\n");

  // The command line hands its lock to a bot; the bot may pass it on, a
  // third seat may not take it.
  EXPECT_EQ(Mw({"fslock:transfer", "a.txt", "alice"}), "OK: transferred lock on a.txt to alice\n");
  EXPECT_TRUE(Contains(AsBot("bob", "fslock:transfer a.txt bob"), "\"out\":\"ERROR: file is locked (alice)\""));
  EXPECT_TRUE(Contains(AsBot("alice", "fslock:transfer a.txt carol"),
                       "\"out\":\"OK: transferred lock on a.txt to carol\""));
  EXPECT_EQ(Mw({"fslock:status", "a.txt"}), "OK: a.txt  LOCKED by carol\n");

  // The author neither toggles nor checks in over carol's lock; asking to
  // check out puts it in the queue.
  EXPECT_EQ(Mw({"fslock:toggle", "a.txt"}), "ERROR: file is locked (carol)\n");
  EXPECT_EQ(Mw({"fsvctl:checkin", "<path>a.txt</path><content>two</content>"}),
            "ERROR: file is locked (carol)\n");
  EXPECT_EQ(Mw({"fsvctl:checkout", "<path>a.txt</path>"}),
            "ERROR: file is locked (carol) \xe2\x80\x94 queued for the lock (position 1)\n");
  EXPECT_EQ(Mw({"fslock:status", "a.txt"}), "OK: a.txt  LOCKED by carol  (queued: 1)\n");
  EXPECT_EQ(ReadFile(project + "/a.txt"), "one\n");

  // A forced check-in releases carol's lock: it goes to the waiting author
  // and the file is marked for a merge.
  const std::string forced = Mw({"fsvctl:checkin", "<path>a.txt</path><content>two</content><dirty>true</dirty>"});
  EXPECT_EQ(forced.rfind("OK: checked in a.txt v2", 0), 0u) << forced;
  EXPECT_EQ(Mw({"fslock:status", "a.txt"}), "OK: a.txt  LOCKED by cli  [merge required]\n");
  EXPECT_EQ(ReadFile(project + "/a.txt"), "two");
  // A seat's toggle locks in the store's author, so the author's lock is the
  // one a seat hands on after toggling; any seat could toggle it off anyway.
  EXPECT_TRUE(Contains(AsBot("carol", "fslock:transfer a.txt cli"), "\"out\":\"OK: transferred lock on a.txt to cli\""));

  // The author's toggle lets go without granting anyone.
  EXPECT_EQ(Mw({"fslock:toggle", "a.txt"}), "OK: unlocked a.txt\n");
  EXPECT_EQ(Mw({"fslock:status", "a.txt"}), "OK: a.txt  unlocked  [merge required]\n");
}

// The locks an escalation hands up the crew are the new seat's again after
// the resident was killed and started anew; one let go since is free, and
// one a transfer typed by hand took is no one's. A line torn by the kill at
// the end of the check-out log is passed over: the resident starts and the
// lines after it count.
TEST_F(EnrolmentE2E, AMovedLockIsHeldAgainAfterARestart) {
  const std::string project = world_.work() + "/moved";
  ASSERT_TRUE(std::filesystem::create_directory(project));
  WriteFile(project + "/a.txt", "one\n");
  WriteFile(project + "/b.txt", "one\n");
  const std::string enrolled = Enrol(project, {"watch=off"});
  SKIP_WHEN_RAM_REFUSED(enrolled);
  ASSERT_EQ(enrolled.rfind("OK: enrolled " + project, 0), 0u) << enrolled;

  // A crew that is up, whose leaf holds both files and fails its review.
  std::filesystem::create_directories(world_.conf() + "/.Marrowin/teams");
  WriteFile(world_.conf() + "/.Marrowin/teams/crew.state", "spawn-state=up\nat=1\n");
  ASSERT_EQ(Mw({"task.create crew, Fix"}), "OK: created task crew-1\n");
  ASSERT_EQ(Mw({"task.leaf crew, crew-1, B, {5}, none, none, Fix it"}), "OK: created crew-1/leaf1\n");
  ASSERT_EQ(Mw({"task.assign crew, crew-1, 1, crew-h1"}), "OK: assigned crew-1/leaf1 to crew-h1\n");
  for (const char* path : {"a.txt", "b.txt"}) {
    EXPECT_EQ(Mw({"fs.checkout", path, "crew-1/leaf1"}), std::string("OK: checked out ") + path + "\n");
    EXPECT_EQ(Mw({"fslock:transfer", path, "crew-h1"}),
              std::string("OK: transferred lock on ") + path + " to crew-h1\n");
  }
  ASSERT_TRUE(Contains(Mw({"task.complete crew, crew-1, 1, crew-h1, fail"}), "[fail]"));
  const testing_server::Answer tick = testing_server::Request(port_, "POST", "/tick/run", "", "");
  ASSERT_TRUE(Contains(tick.body, "\"escalations\":1")) << tick.body;
  EXPECT_EQ(Mw({"fslock:status", "a.txt"}), "OK: a.txt  LOCKED by crew-s1\n");
  EXPECT_EQ(Mw({"fsvctl:checkin", "<path>b.txt</path><content>two</content><dirty>true</dirty>"}).rfind(
                "OK: checked in b.txt v2", 0),
            0u);
  EXPECT_EQ(Mw({"fslock:status", "b.txt"}), "OK: b.txt  unlocked  [merge required]\n");

  const pid_t resident = testing_mw::ResidentPid(world_.conf(), port_);
  ASSERT_GT(resident, 0);
  ASSERT_EQ(::kill(resident, SIGKILL), 0);
  ASSERT_EQ(MwUntil({"fslock:status", "a.txt"},
                    [](const std::string& out) { return out == "OK: a.txt  LOCKED by crew-s1\n"; }),
            "OK: a.txt  LOCKED by crew-s1\n");
  EXPECT_EQ(Mw({"fslock:status", "b.txt"}), "OK: b.txt  unlocked\n");

  // The torn line, then a second restart: a transfer written after it moves
  // the kept lock on; the free path handed out by hand is not kept.
  StopResident();
  const std::string log = world_.conf() + "/checkouts.jsonl";
  WriteFile(log, ReadFile(log) + R"({"leafId":"","path":"b.txt","at":1,"holder":"crew-s1","sto)");
  EXPECT_EQ(Mw({"fslock:status", "b.txt"}), "OK: b.txt  unlocked\n");
  EXPECT_EQ(Mw({"fslock:transfer", "a.txt", "crew-o1"}), "OK: transferred lock on a.txt to crew-o1\n");
  EXPECT_EQ(Mw({"fslock:transfer", "b.txt", "ghost"}), "OK: transferred lock on b.txt to ghost\n");
  StopResident();
  EXPECT_EQ(Mw({"fslock:status", "a.txt"}), "OK: a.txt  LOCKED by crew-o1\n");
  EXPECT_EQ(Mw({"fslock:status", "b.txt"}), "OK: b.txt  unlocked\n");
}

}  // namespace
