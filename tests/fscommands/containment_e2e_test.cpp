// The file verbs stay inside their roots and never block, as a user meets
// them: the real mw binary forwarding to a real resident on a free loopback
// port. A tree as an agent might clone it holds a link to a folder outside,
// a link to a file outside, a FIFO and a link to /dev/zero; every verb that
// would act through them is refused and the outside folder keeps its bytes
// and its listing, in a versioned and in a cache-mode root alike.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/cli/mw_process.h"
#include "tests/cli/outside_write.h"
#include "tests/server/test_server.h"

namespace {

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

constexpr int kPromptMs = 10000;  // far more than any of these lines needs

bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }
bool StartsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

void WriteFile(const std::string& path, const std::string& bytes) { ASSERT_TRUE(testing_mw::WriteInPlace(path, bytes)) << path; }

// Every entry below the folder, links not followed: the path, its kind and
// the bytes of the regular files.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string value = entry.is_symlink() ? "link" : entry.is_directory() ? "dir" : "file:";
    if (value == "file:") {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      value += bytes.str();
    }
    seen[entry.path().string()] = value;
  }
  return seen;
}

std::uint16_t TestPort() {
  std::uint16_t port = testing_server::FreePort();
  while (port == 9999) port = testing_server::FreePort();
  return port;
}

class ContainmentE2E : public ::testing::Test {
 protected:
  // One line as a single word; every line must answer promptly.
  std::string Words(const std::vector<std::string>& words) {
    MwRun run = world_.Run(port_, words, testing_mw::Input::kNull, "", kPromptMs);
    EXPECT_TRUE(run.finished) << words.front().substr(0, 200) << "\n" << run.err;
    // A failed answer is on standard error, with exit status 1.
    EXPECT_EQ(run.exitCode, testing_mw::StatusOfAnswer(run)) << run.err;
    return testing_mw::AnswerOf(run);
  }
  std::string Mw(const std::string& line) { return Words({line}); }

  std::string MwUntil(const std::string& line, const std::function<bool(const std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPromptMs);
    std::string out = Mw(line);
    while (!done(out) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      out = Mw(line);
    }
    return out;
  }

  // A root as a cloned repository might be: a.txt, a link to a folder
  // outside (linkout), a link to a file outside (pw), a FIFO, a link to
  // /dev/zero, and a.txt's archive folder holding a link out and a FIFO; and
  // the outside folder with its one file.
  std::string MakeTree() {
    const std::string root = world_.work() + "/root";
    mkdir(outside().c_str(), 0700);
    WriteFile(outside() + "/secret.txt", "outside bytes\n");
    mkdir(root.c_str(), 0700);
    WriteFile(root + "/a.txt", "a\n");
    EXPECT_EQ(symlink(outside().c_str(), (root + "/linkout").c_str()), 0);
    EXPECT_EQ(symlink((outside() + "/secret.txt").c_str(), (root + "/pw").c_str()), 0);
    EXPECT_EQ(symlink("/dev/zero", (root + "/zero").c_str()), 0);
    EXPECT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
    // Archived versions beside a working file come with a tree too.
    mkdir((root + "/.a.txt.oldversions").c_str(), 0700);
    EXPECT_EQ(symlink((outside() + "/secret.txt").c_str(), (root + "/.a.txt.oldversions/a.txt.xx1").c_str()), 0);
    EXPECT_EQ(mkfifo((root + "/.a.txt.oldversions/a.txt.xx2").c_str(), 0600), 0);
    return root;
  }
  std::string outside() const { return world_.work() + "/outside"; }

  MwWorld world_;
  std::uint16_t port_ = TestPort();
  ResidentGuard guard_{port_, world_.conf()};
};

#define SKIP_WHEN_RAM_REFUSED(reply) \
  if (Contains(reply, " of RAM but only ")) GTEST_SKIP() << "too little free memory here"

class RootModes : public ContainmentE2E, public ::testing::WithParamInterface<const char*> {};

TEST_P(RootModes, NoVerbActsThroughALinkOrOnASpecialFile) {
  const std::string root = MakeTree();
  const std::string enrolled = Words({"enroll", root, GetParam()});
  SKIP_WHEN_RAM_REFUSED(enrolled);
  ASSERT_TRUE(StartsWith(enrolled, "OK: ")) << enrolled;
  const auto outsideBefore = Snapshot(outside());

  const std::string link = "ERROR: invalid store path '";
  const std::string special = "ERROR: not a regular file: ";
  const struct {
    std::string line;
    std::string reply;  // the beginning of the answer
  } cases[] = {
      {"fs:copy a.txt linkout/x.txt", link + "linkout/x.txt'"},
      {"fs:copy a.txt pw", link + "pw'"},
      {"fs:move a.txt linkout/moved.txt", link + "linkout/moved.txt'"},
      {"fs:rm linkout/secret.txt", link + "linkout/secret.txt'"},
      {"fs:rm pw", link + "pw'"},
      {"fs:restore pw", link + "pw'"},
      {"fs:cat pw", link + "pw'"},
      {"fs:cat linkout/secret.txt", link + "linkout/secret.txt'"},
      {"fsmk:file <path>linkout/new.txt</path><content>x</content>", link + "linkout/new.txt'"},
      {"fsmk:file <path>pw</path><content>x</content>", link + "pw'"},
      {"fsmk:dir <path>linkout/folder</path>", link + "linkout/folder'"},
      {"fsvctl:checkin <path>pw</path><content>x</content>", link + "pw'"},
      {"fsvctl:checkin <path>linkout/secret.txt</path><content>x</content>", link + "linkout/secret.txt'"},
      {"fsvctl:revert <path>pw</path><version>1</version>", link + "pw'"},
      {"fs:cat fifo", special + "fifo"},
      {"fs:cat zero", special + "zero"},
      {"fs:copy a.txt fifo", special + "fifo"},
      {"fs:copy a.txt zero", special + "zero"},
      {"fsmk:file <path>fifo</path><content>x</content>", special + "fifo"},
      {"fsvctl:checkin <path>fifo</path><content>x</content>", special + "fifo"},
      {"fsvctl:open <path>zero</path>", special + "zero"},
  };
  for (const auto& c : cases) {
    const std::string reply = Mw(c.line);
    EXPECT_TRUE(StartsWith(reply, c.reply)) << c.line << "\n-> " << reply;
  }

  // A read of the FIFO on one connection never holds up another client.
  MwRun fifoRun;
  std::thread reader([&] { fifoRun = world_.Run(port_, {"fs:cat fifo"}, testing_mw::Input::kNull, "", kPromptMs); });
  EXPECT_EQ(Mw("fs:cat " + root + "/a.txt"), "a\n");
  reader.join();
  EXPECT_TRUE(fifoRun.finished);
  EXPECT_TRUE(StartsWith(fifoRun.err, special + "fifo")) << fifoRun.err;
  EXPECT_EQ(fifoRun.exitCode, 1);

  // A create thousands of folders deep, or one whose file name is too long
  // for the system, fails and leaves no folder behind.
  std::string deep;
  for (int level = 0; level < 3000; ++level) deep += "d/";
  const std::string deepReply = Mw("fsmk:file <path>" + deep + "f.txt</path><content>x</content>");
  EXPECT_TRUE(StartsWith(deepReply, "ERROR: invalid store path 'd/d/d/")) << deepReply.substr(0, 200);
  EXPECT_FALSE(std::filesystem::exists(root + "/d"));
  const std::string longName = "n1/n2/" + std::string(300, 'x') + ".txt";
  EXPECT_TRUE(StartsWith(Mw("fsmk:file <path>" + longName + "</path><content>x</content>"), "ERROR: "));
  EXPECT_TRUE(StartsWith(Mw("fs:copy a.txt " + longName), "ERROR: "));
  EXPECT_FALSE(std::filesystem::exists(root + "/n1"));

  // No version of a.txt, before or after a move carries its archives, holds
  // the bytes a planted archive link points at.
  EXPECT_TRUE(StartsWith(Mw("fs:move a.txt moved.txt"), "OK: moved a.txt -> moved.txt")) << root;
  for (const char* version : {"1", "2", "3"}) {
    const std::string bytes = Mw(std::string("fsvctl:open <path>moved.txt</path><version>") + version + "</version>");
    EXPECT_FALSE(Contains(bytes, "outside bytes")) << version;
  }

  EXPECT_EQ(Snapshot(outside()), outsideBefore);
  EXPECT_TRUE(std::filesystem::is_symlink(root + "/pw"));
  EXPECT_TRUE(std::filesystem::is_fifo(root + "/fifo"));
  EXPECT_EQ(Mw("fs:cat " + root + "/moved.txt"), "a\n");
}

INSTANTIATE_TEST_SUITE_P(VersionedAndCache, RootModes, ::testing::Values("mode=vc", "mode=cachewt"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Versioned" : "CacheMode"); });

// A watched file that turns into a FIFO neither hangs its watch, nor
// unwatch, nor the resident's shutdown.
TEST_F(ContainmentE2E, AWatchedFileThatBecomesAFifoNeverHangsUnwatchOrShutdown) {
  const std::string loose = world_.work() + "/loose";
  mkdir(loose.c_str(), 0700);
  const std::string first = loose + "/first.txt";
  const std::string second = loose + "/second.txt";
  WriteFile(first, "one\n");
  WriteFile(second, "two\n");
  ASSERT_EQ(mkfifo((loose + "/pipe").c_str(), 0600), 0);

  EXPECT_EQ(Words({"watch", loose + "/pipe"}), "ERROR: not a regular file: " + loose + "/pipe\n");
  WriteFile(loose + "/line\nbreak.txt", "x");
  EXPECT_TRUE(StartsWith(Words({"watch", loose + "/line\nbreak.txt"}), "ERROR: cannot watch '" + loose + "/line\\x0Abreak.txt'"));
  ASSERT_TRUE(StartsWith(Words({"watch", first}), "OK: watching "));
  ASSERT_TRUE(StartsWith(Words({"watch", second}), "OK: watching "));
  for (const std::string& path : {first, second}) {
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  }
  // Past the watch's quiet-time check, so each thread has looked at its FIFO.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  EXPECT_EQ(Words({"unwatch", first}), "OK: unwatched " + first + " (mirror history kept)\n");
  // A watch stuck opening its FIFO would hold the stop for good; a loaded
  // machine only makes it slower, never half a minute.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing_mw::StopResident(port_, world_.conf()));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
}

// Control bytes never reach the line-based history: typed ones are refused,
// and a name found on disk is logged escaped, so no row can be forged.
TEST_F(ContainmentE2E, ControlBytesInPathsAreRefusedAndNeverForgeHistoryRows) {
  const std::string root = world_.work() + "/root";
  mkdir(root.c_str(), 0700);
  WriteFile(root + "/a.txt", "a\n");
  const std::string enrolled = Words({"enroll", root, "watch=on"});
  SKIP_WHEN_RAM_REFUSED(enrolled);
  ASSERT_TRUE(StartsWith(enrolled, "OK: ")) << enrolled;

  const struct {
    std::string line;
    std::string reply;
  } cases[] = {
      {"fsmk:file <path>tab\there.txt</path><content>x</content>", "ERROR: invalid store path 'tab\\x09here.txt'"},
      {"fsmk:file <path><![CDATA[lf\nhere.txt]]></path><content>x</content>",
       "ERROR: invalid store path 'lf\\x0Ahere.txt'"},
      {"fsvctl:checkin <path>cr\rhere.txt</path><content>x</content>", "ERROR: invalid store path 'cr\\x0Dhere.txt'"},
      {"fs:copy a.txt b\x01.txt", "ERROR: invalid store path 'b\\x01.txt'"},
      {"fs:cat a\x1b.txt", "ERROR: invalid store path 'a\\x1B.txt'"},
  };
  for (const auto& c : cases) {
    const std::string reply = Mw(c.line);
    EXPECT_TRUE(StartsWith(reply, c.reply)) << c.line << "\n-> " << reply;
  }

  // A file whose name tries to end its row and start a forged one.
  const std::string forged = "x.txt\n2020-01-01 00:00:00\tforged.txt\tdelete\tmallory\t9\nz.txt";
  WriteFile(root + "/" + forged, "planted\n");
  const std::string history = MwUntil("fsstat:history", [](const std::string& out) { return Contains(out, "x.txt"); });
  EXPECT_TRUE(Contains(history, "x.txt\\\\x0A2020-01-01 00:00:00\\\\x09forged.txt")) << history;
  EXPECT_FALSE(Contains(history, "\"seat\":\"mallory\"")) << history;
  EXPECT_FALSE(Contains(history, "\"path\":\"forged.txt\"")) << history;
  EXPECT_FALSE(Contains(history, "tab")) << history;
}

// The enrolled-directories file holds one directory per line with " :: "
// before its policy, and the data root is never in reach of the verbs.
TEST_F(ContainmentE2E, EnrolmentRefusesUnlistableNamesAndFoldersHoldingTheDataRoot) {
  const std::string separator = world_.work() + "/a :: b";
  const std::string control = world_.work() + "/c\x01" + "d";
  const std::string trailing = world_.work() + "/e ::";
  for (const std::string& folder : {separator, control, trailing}) mkdir(folder.c_str(), 0700);
  EXPECT_TRUE(StartsWith(Words({"enroll", separator}), "ERROR: cannot enroll '" + separator + "'"));
  EXPECT_TRUE(StartsWith(Words({"enroll", trailing}), "ERROR: cannot enroll '" + trailing + "'"));
  EXPECT_TRUE(StartsWith(Words({"enroll", control}), "ERROR: cannot enroll '" + world_.work() + "/c\\x01d'"));
  const std::string parent = world_.conf().substr(0, world_.conf().rfind('/'));
  EXPECT_EQ(Words({"enroll", parent}), "ERROR: refusing to enroll the tool's own .Marrowin home\n");
  EXPECT_EQ(Words({"enroll", world_.conf()}), "ERROR: refusing to enroll the tool's own .Marrowin home\n");
  EXPECT_FALSE(Contains(Words({"fsstat:stores"}), parent + "\t"));
}

}  // namespace
