// fssys:, actions, file search and emit approval as a user reaches them: the
// real mw forwarding each line to a resident on a free loopback port, and the
// version-control panel's routes spoken over HTTP. Every door that writes a
// file where the caller says keeps out of the names a project's store never
// versions.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "support/disk_io.h"
#include "support/paths.h"
#include "support/time.h"
#include "tests/cli/mw_process.h"
#include "tests/platform/temp_folder.h"
#include "tests/server/test_server.h"

namespace {

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

class ResidentFlowTest : public ::testing::Test {
 protected:
  std::string Mw(const std::vector<std::string>& words) {
    MwRun run = world_.Run(port_, words);
    EXPECT_TRUE(run.finished) << words[0] << "\n" << run.err;
    // A failed answer is on standard error, with exit status 1.
    EXPECT_EQ(run.exitCode, testing_mw::StatusOfAnswer(run)) << run.err;
    return testing_mw::AnswerOf(run);
  }
  std::string Mw(const std::string& line) { return Mw(std::vector<std::string>{line}); }
  static std::string Make(const std::string& path, const std::string& content) {
    return "fsmk:file <path>" + path + "</path><content><![CDATA[" + content + "]]></content>";
  }
  static std::string Checkin(const std::string& path, const std::string& content) {
    return "fsvctl:checkin <path>" + path + "</path><content><![CDATA[" + content + "]]></content>";
  }
  // A request of the panel: the person's own page, which sends its page
  // key and this server's Origin (approval asks both).
  testing_server::Answer Panel(const std::string& method, const std::string& target) {
    return testing_server::Request(port_, method, target, testing_server::OwnPageHeaders(port_));
  }

  // The turn log of the caller "cli" under the data root.
  std::string CliTurnLog() const {
    const std::string folder = world_.conf() + "/bots/cli/turns";
    std::string text;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (std::string(entry->d_name).rfind("turnlog-", 0) == 0) ReadFileBytes(folder + "/" + entry->d_name, text);
      }
      closedir(dir);
    }
    return text;
  }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
};

TEST_F(ResidentFlowTest, PromotedTurnsReplayWithNewRegisters) {
  ASSERT_EQ(Mw(Make("notes.txt", "alpha")), "OK: created file notes.txt v1\n");
  ASSERT_EQ(Mw("fs:cat notes.txt"), "alpha");  // the bytes as stored
  const std::string turns = Mw("fssys:turns");
  // The resident's "cli" ring: the two lines above are seqs 1 and 2.
  ASSERT_NE(turns.find("seq 2"), std::string::npos) << turns;
  EXPECT_EQ(Mw("fssys:promote show 2 2"),
            "OK: action 'show' promoted from turns 2..2 (1 command(s)) \xe2\x80\x94 invoke:  action(show)  or with "
            "rebound registers:  action(show, turn(x).$[..])\n");
  EXPECT_EQ(Mw("fssys:promote show 2 2").rfind("ERROR: action 'show' already exists", 0), 0u);
  EXPECT_EQ(Mw("fssys:promote bad.name 1 2"), "ERROR: action name must be [A-Za-z0-9_-]+ : 'bad.name'\n");
  EXPECT_EQ(Mw("fssys:promote x 50 60"),
            "ERROR: no turns in seq range 50..60 (fssys:turns shows the ring; the log file holds older seqs)\n");
  EXPECT_EQ(Mw("fssys:actionrun show"), "alpha\n");

  // Registers: the newest turn's tokens fill "$0" of every replayed line.
  ASSERT_EQ(Mw(Make("target.txt", "beta")), "OK: created file target.txt v1\n");
  ASSERT_EQ(Mw(Make("cat-reg.txt", "")), "OK: created file cat-reg.txt v1\n");
  ASSERT_EQ(Mw("fsvctl:checkout <path>action_show.md</path>"), "OK: checked out action_show.md\n");
  ASSERT_EQ(Mw(Checkin("action_show.md", "---\nname: action_show\n---\n  fs:cat $[4]  \r\n\nfs:cat \"$0\"\n")),
            "OK: checked in action_show.md v2\n");
  ASSERT_EQ(Mw("fs:cat target.txt"), "beta");
  // "fs:cat target.txt" recorded "beta"; the checkin's tokens are older.
  // "$[4]" is past the one register and empties; "$0" in quotes stays,
  // one name of its own.
  EXPECT_EQ(Mw("fssys:actionrun show"), "ERROR: usage  fs:cat <path>\nERROR: no such file: $0\n");
  EXPECT_EQ(Mw("fssys:actionrun nope"), "ERROR: no action named 'nope' (promote one first)\n");
}

TEST_F(ResidentFlowTest, FileSearchFssysVerbsAndTheCheckpoint) {
  ASSERT_EQ(Mw(Make("src/mutex_guard.h", "x")), "OK: created file src/mutex_guard.h v1\n");
  ASSERT_EQ(Mw(Make("src/other.h", "y")), "OK: created file src/other.h v1\n");
  EXPECT_EQ(Mw(std::vector<std::string>{"files", "*mutex*"}), "OK: 1 match(es)\n  mutex_guard.h  <src/mutex_guard.h>\n");
  // The line's one turn takes the matching ids as its tokens.
  EXPECT_NE(CliTurnLog().find("\tMarrowin: files *mutex*\tmutex_guard.h\n"), std::string::npos) << CliTurnLog();

  const std::string dump = Mw("fssys:dump");
  EXPECT_EQ(dump.rfind("OK: dump ", 0), 0u);
  EXPECT_EQ(Mw("fssys:dump"), dump);
  EXPECT_EQ(Mw("fssys:author"), "ERROR: usage  fssys:author <name>\n");
  EXPECT_EQ(Mw("fssys:author dana"), "OK: author = dana\n");
  // A bot may not restamp everyone's edits.
  const testing_server::Answer bot =
      testing_server::Request(port_, "POST", "/console/exec?bot=alice", "", "fssys:author mallory");
  EXPECT_NE(bot.body.find("ERROR: only the person at this machine"), std::string::npos) << bot.body;
  EXPECT_EQ(Mw("fssys:flush src/none.h"), "ERROR: no such node: src/none.h\n");
  EXPECT_EQ(Mw("fssys:flush src/other.h"), "OK: flushed working bytes into latest version of src/other.h\n");
  EXPECT_EQ(Mw("fssys:reload src/other.h"), "OK: reloaded working copy of src/other.h\n");
  EXPECT_EQ(Mw("fs:cat src/other.h"), "y");
  EXPECT_EQ(Mw("fssys:stats track Foo Start"), "OK: Foo started\n");
  EXPECT_EQ(Mw("fssys:promote a 1"),
            "ERROR: usage  fssys:promote <name> <seqA> <seqB>   (or script:  promote(name, a..b))\n");
  EXPECT_EQ(Mw("fssys:policy ext=bogus").rfind("ERROR: ", 0), 0u);

  EXPECT_EQ(Mw("fssys:checkpoint").rfind("OK: no checkpoint on record", 0), 0u);
  EXPECT_EQ(Mw("fssys:checkpoint first step").rfind("OK: checkpoint recorded \xe2\x80\x94 LATEST -- ", 0), 0u);
  EXPECT_EQ(Mw("fssys:checkpoint second\nline").rfind("OK: checkpoint recorded", 0), 0u);
  std::string file;
  ASSERT_TRUE(ReadFileBytes(world_.conf() + "/current-work.md", file));
  EXPECT_EQ(file.rfind("# current-work.md \xe2\x80\x94 checkpoint log", 0), 0u);
  const std::size_t latest = file.find("## LATEST -- ");
  const std::size_t was = file.find("## (was LATEST) -- ");
  ASSERT_NE(latest, std::string::npos);
  ASSERT_NE(was, std::string::npos);
  EXPECT_LT(latest, was);
  EXPECT_NE(file.find(" -- by cli\nsecond\nline\n\n## (was LATEST)"), std::string::npos) << file;
  EXPECT_EQ(file.find("## LATEST", latest + 1), std::string::npos);
  const std::string shown = Mw("fssys:ckpt SHOW");
  EXPECT_EQ(shown.rfind("OK: newest checkpoint entry:\n## LATEST -- ", 0), 0u);
  EXPECT_NE(shown.find("second\nline\n"), std::string::npos);
  EXPECT_EQ(shown.find("first step"), std::string::npos);
}

// A past moment of a folder brought back: written out (mode B) and compared
// with the snapshot the test kept then, and restored in place (mode A). Only
// the panel's approval route may approve.
TEST_F(ResidentFlowTest, EmitAsOfAPastTimeApprovedByThePanel) {
  ASSERT_EQ(Mw(Make("proj/a.txt", "one\n")), "OK: created file proj/a.txt v1\n");
  ASSERT_EQ(Mw(Make("proj/sub/c.txt", "c1\n")), "OK: created file proj/sub/c.txt v1\n");
  ASSERT_EQ(Mw(Make("elsewhere.txt", "e\n")), "OK: created file elsewhere.txt v1\n");
  testing_files::TempFolder scratch;
  const std::string snapshot = scratch.path() + "/snapshot";
  ASSERT_TRUE(MakeDirectories(snapshot + "/proj/sub"));
  ASSERT_TRUE(WriteFileBytes(snapshot + "/proj/a.txt", "one\n"));
  ASSERT_TRUE(WriteFileBytes(snapshot + "/proj/sub/c.txt", "c1\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string asof = FormatDateTime(LocalDateTimeNow());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(Mw("fsvctl:checkout <path>proj/a.txt</path>"), "OK: checked out proj/a.txt\n");
  ASSERT_EQ(Mw(Checkin("proj/a.txt", "two\n")), "OK: checked in proj/a.txt v2\n");
  ASSERT_EQ(Mw("fs:rm proj/sub/c.txt").rfind("OK", 0), 0u);
  ASSERT_EQ(Mw(Make("proj/new.txt", "n\n")), "OK: created file proj/new.txt v1\n");

  EXPECT_EQ(Mw("fsvctl:emit <path>proj</path><asof>" + asof + "</asof>"),
            "PENDING #1: emit proj as-of " + asof +
                " \xe2\x80\x94 a human must approve it in the panel and choose the target (A = over current files, B "
                "= to a new path). Writes are human-only.\n");
  const testing_server::Answer pending = Panel("GET", "/vc/pending");
  EXPECT_EQ(pending.status, "200 OK");
  EXPECT_EQ(pending.body, "{\"ok\":true,\"pending\":[{\"id\":1,\"who\":\"cli\",\"subrel\":\"proj\",\"asof\":\"" + asof +
                              "\",\"desc\":\"emit proj as-of " + asof + "\"}]}");

  // No other door approves, not even under the panel's own caller name.
  const std::string refusal =
      "ERROR: emit approval is human-only (via the panel) \xe2\x80\x94 a bot cannot self-approve\n";
  EXPECT_EQ(Mw("fsvctl:emitcommit <id>1</id><mode>B</mode><dest>/tmp/x</dest>"), refusal);
  const testing_server::Answer exec =
      testing_server::Request(port_, "POST", "/console/exec?bot=versioncontrol", "",
                              "fsvctl:emitcommit <id>1</id><mode>A</mode>");
  EXPECT_EQ(exec.status, "403 Forbidden") << exec.body;
  EXPECT_EQ(Panel("POST", "/vc/approve?id=1&mode=B&dest=%3Cx%3E").body.find("\"ok\":false"), 1u);

  const std::string out = scratch.path() + "/out";
  const testing_server::Answer approved =
      Panel("POST", "/vc/approve?id=1&mode=B&dest=" + UrlEncode(out));
  EXPECT_EQ(approved.body, "{\"ok\":true,\"report\":\"APPROVED: emit write-out as-of " + asof + " -> " + out +
                               ": 2 written, 0 unchanged, 1 not-yet-existing skipped\"}");
  EXPECT_EQ(std::system(("diff -r " + snapshot + " " + out).c_str()), 0);
  EXPECT_EQ(Panel("GET", "/vc/pending").body, "{\"ok\":true,\"pending\":[]}");

  const testing_server::Answer restored =
      Panel("GET", "/vc/emit?mode=A&path=proj&asof=" + UrlEncode(asof));
  EXPECT_EQ(restored.body, "{\"ok\":true,\"report\":\"APPROVED: emit restore-in-place as-of " + asof +
                               ": 2 written, 0 unchanged, 1 not-yet-existing skipped\"}");
  EXPECT_EQ(Mw("fs:cat proj/a.txt"), "one\n");
  EXPECT_EQ(Mw("fs:cat proj/sub/c.txt"), "c1\n");
  EXPECT_EQ(Mw("fs:cat proj/new.txt"), "n\n");
  EXPECT_EQ(Mw("fs:cat elsewhere.txt"), "e\n");

  EXPECT_EQ(Mw("fsvctl:emit"), "PENDING #2: emit (store) latest \xe2\x80\x94 a human must approve it in the panel and "
                               "choose the target (A = over current files, B = to a new path). Writes are "
                               "human-only.\n");
  EXPECT_EQ(Mw("fsvctl:emitcancel <id>x</id>"), "ERROR: no pending emit #0\n");
  EXPECT_EQ(Mw("fsvctl:emitcancel <id>2</id>"), "OK: cancelled emit #2\n");
  EXPECT_EQ(Mw("fsvctl:emitlist"), "PENDING-EMITS 0\n");

  // After a restart the old versions come back from the archives without
  // times of their own; the history log still dates them.
  ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf()));
  EXPECT_EQ(Mw("fsvctl:emitlist"), "PENDING-EMITS 0\n");
  const std::string again = scratch.path() + "/again";
  EXPECT_EQ(Panel("POST", "/vc/approve?mode=B&path=proj/a.txt&asof=" + UrlEncode(asof) + "&dest=" + UrlEncode(again))
                .body,
            "{\"ok\":true,\"report\":\"APPROVED: emit write-out as-of " + asof + " -> " + again +
                ": 1 written, 0 unchanged\"}");
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(again + "/proj/a.txt", bytes));
  EXPECT_EQ(bytes, "one\n");
}

// An emit whose path element is empty asks for the whole store, as a line
// without one does; a blank path still names nothing and files nothing.
TEST_F(ResidentFlowTest, AnEmptyEmitPathIsTheWholeStore) {
  ASSERT_EQ(Mw(Make("proj/a.txt", "one\n")), "OK: created file proj/a.txt v1\n");
  ASSERT_EQ(Mw(Make("top.txt", "t\n")), "OK: created file top.txt v1\n");
  const std::string tail =
      " \xe2\x80\x94 a human must approve it in the panel and choose the target (A = over current files, B = to a "
      "new path). Writes are human-only.\n";
  EXPECT_EQ(Mw("fsvctl:emit <path></path><asof></asof>"), "PENDING #1: emit (store) latest" + tail);
  for (const char* blank : {" ", "\xc2\xa0"}) {
    const MwRun run = world_.Run(port_, {std::string("fsvctl:emit <path>") + blank + "</path>"});
    EXPECT_EQ(run.exitCode, 1) << blank;
    EXPECT_EQ(testing_mw::AnswerOf(run).rfind("ERROR: empty path", 0), 0u) << testing_mw::AnswerOf(run);
  }
  EXPECT_EQ(Mw("fsvctl:emitlist").rfind("PENDING-EMITS 1\n", 0), 0u);

  testing_files::TempFolder scratch;
  const std::string out = scratch.path() + "/out";
  EXPECT_EQ(Panel("POST", "/vc/approve?id=1&mode=B&dest=" + UrlEncode(out)).body,
            "{\"ok\":true,\"report\":\"APPROVED: emit write-out (latest) -> " + out + ": 2 written, 0 unchanged\"}");
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(out + "/proj/a.txt", bytes));
  EXPECT_EQ(bytes, "one\n");
  EXPECT_TRUE(ReadFileBytes(out + "/top.txt", bytes));
  EXPECT_EQ(bytes, "t\n");
}

// Every entry below the folder, links not followed: its kind and, for a
// regular file, its bytes.
std::map<std::string, std::string> TreeOf(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string value = entry.is_symlink() ? "link" : entry.is_directory() ? "dir" : "file:";
    if (value == "file:") ReadFileBytes(entry.path().string(), value);
    seen[entry.path().string()] = value;
  }
  return seen;
}

// A name inside an enrolled project that its store never versions (hidden,
// or a machinery suffix, in the last or an earlier component) is refused by
// every door that writes a versioned file at a place the caller chooses: the
// store's own verbs and the emit's write-out with its preview. The refusal
// says why and exits non-zero, and the project's tree is left as it was. A
// name the store versions, or a place outside every project, is written as
// before; the raw disk verbs write such a name unversioned, as they promise.
TEST_F(ResidentFlowTest, EveryDoorRefusesANameTheProjectsStoreNeverVersions) {
  const std::string root = world_.work() + "/root";
  ASSERT_TRUE(MakeDirectories(root + "/a"));
  ASSERT_TRUE(WriteFileBytes(root + "/a.txt", "a\n"));
  ASSERT_TRUE(WriteFileBytes(root + "/a/keep.txt", "k\n"));
  ASSERT_TRUE(MakeDirectories(root + "/.git"));
  const std::string enrolled = Mw(std::vector<std::string>{"enroll", root});
  if (enrolled.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(enrolled.rfind("OK: ", 0), 0u) << enrolled;
  // A link from outside into the project's hidden folder lands there too.
  const std::string outside = world_.work() + "/outside";
  ASSERT_TRUE(MakeDirectories(outside));
  ASSERT_EQ(symlink((root + "/.git").c_str(), (outside + "/into").c_str()), 0);

  struct Outcome {
    int exitCode = 0;
    std::string answer;
  };
  auto line = [&](const std::vector<std::string>& words) {
    const MwRun run = world_.Run(port_, words);
    EXPECT_TRUE(run.finished) << words[0];
    return Outcome{run.exitCode, testing_mw::AnswerOf(run)};
  };
  auto panel = [&](const std::string& method, const std::string& route, const std::string& dest) {
    const testing_server::Answer answer =
        Panel(method, route + "?mode=B&path=a.txt&dest=" + UrlEncode(dest));
    const bool refused = answer.status != "200 OK" || answer.body.find("\"ok\":false") != std::string::npos;
    return Outcome{refused ? 1 : 0, answer.body};
  };
  // Each door writes the file named by `place` (relative to the project's
  // root) or, for the emit, writes a.txt out below that folder.
  const struct {
    const char* door;
    std::function<Outcome(const std::string& place)> attempt;
  } doors[] = {
      {"fsmk:file", [&](const std::string& p) { return line({Make(p, "x")}); }},
      {"fs:copy", [&](const std::string& p) { return line({"fs:copy a.txt " + p}); }},
      {"fs:move", [&](const std::string& p) { return line({"fs:move a.txt " + p}); }},
      {"emit write-out", [&](const std::string& p) { return panel("POST", "/vc/approve", root + "/" + p); }},
      {"emit preview", [&](const std::string& p) { return panel("GET", "/vc/preview", root + "/" + p); }},
  };
  const char* const places[] = {".hid", "out.tmp$", "a/x.oldversions", "a/.git/x", ".git/x"};
  const auto before = TreeOf(root);
  for (const auto& door : doors) {
    for (const char* place : places) {
      SCOPED_TRACE(std::string(door.door) + " -> " + place);
      const Outcome outcome = door.attempt(place);
      EXPECT_EQ(outcome.exitCode, 1) << outcome.answer;
      const bool says = outcome.answer.find("never versions") != std::string::npos ||
                        outcome.answer.find("machinery suffix") != std::string::npos;
      EXPECT_TRUE(says) << outcome.answer;
      EXPECT_EQ(TreeOf(root), before);
    }
  }
  // Through a link from outside, on the way or as the last name (dangling:
  // a write creates its target): the place is judged where the bytes land.
  ASSERT_TRUE(MakeDirectories(outside + "/planted"));
  ASSERT_EQ(symlink((root + "/.git/g").c_str(), (outside + "/planted/a.txt").c_str()), 0);
  EXPECT_EQ(panel("POST", "/vc/approve", outside + "/into").exitCode, 1);
  EXPECT_EQ(panel("POST", "/vc/approve", outside + "/planted").exitCode, 1);
  EXPECT_EQ(TreeOf(root), before);

  // A FIFO where a file would land is refused, not waited on.
  const std::string fifo = outside + "/fifo/a.txt";
  ASSERT_TRUE(MakeDirectories(outside + "/fifo"));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const Outcome& outcome : {panel("POST", "/vc/approve", outside + "/fifo"),
                                 line({"fsraw:copy", "root/a.txt", fifo})}) {
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.answer.find("not a regular file: " + fifo), std::string::npos) << outcome.answer;
  }

  // A name the store versions, inside the project or outside every one.
  const Outcome inside = panel("POST", "/vc/approve", root + "/restored");
  EXPECT_EQ(inside.exitCode, 0) << inside.answer;
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(root + "/restored/a.txt", bytes));
  EXPECT_EQ(bytes, "a\n");
  EXPECT_EQ(panel("POST", "/vc/approve", outside + "/out").exitCode, 0);
  EXPECT_EQ(line({"fsraw:copy", "root/a.txt", "root/b.txt"}).exitCode, 0);
  EXPECT_TRUE(ReadFileBytes(root + "/b.txt", bytes));
  EXPECT_EQ(line({"fsraw:copy", "root/a.txt", "root/.hid"}).exitCode, 0);
  EXPECT_TRUE(ReadFileBytes(root + "/.hid", bytes));
}

}  // namespace
