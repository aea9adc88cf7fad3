// The fsstat: family: lookups in the active store, the store table, and the
// two JSON answers, which must stay valid JSON whatever bytes a file name or
// a root holds.
#include <regex>

#include "tests/fscommands/fs_fixture.h"
#include "tests/fscommands/json_check.h"
#include "vcstore/history.h"
#include "vcstore/mirror.h"
#include "vcstore/policy.h"

namespace {

using FsstatTest = FsFixture;

std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A folder node with children, as diff results and clones carry them.
void PutFolder(VcStore& store) {
  auto folder = std::make_unique<mrw::Directory>();
  folder->name = "pkg";
  auto file = std::make_unique<mrw::File>();
  file->name = "mod.py";
  file->versionNumber = 3;
  file->history.resize(3);
  file->history.back().version = 3;
  auto sub = std::make_unique<mrw::Directory>();
  sub->name = "inner";
  folder->children.push_back(std::move(file));
  folder->children.push_back(std::move(sub));
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  store.pathIndex.Put(std::move(folder));
}

TEST_F(FsstatTest, LookupsInTheActiveStore) {
  Create("a.txt", "a");
  Create("gone.txt", "g");
  ASSERT_EQ(Run("fs:rm gone.txt").rfind("OK: ", 0), 0u);
  ASSERT_EQ(Run("fsmk:dir empty"), "OK: created dir empty");
  PutFolder(*primary_);
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"fsstat:exists a.txt", "OK: yes  file  a.txt"},
      {"fsstat:has gone.txt", "OK: yes  file  gone.txt"},
      {"fsstat:exists pkg", "OK: yes  dir  pkg"},
      {"fsstat:exists nope", "OK: no  (nope not found)"},
      {"fsstat:version gone.txt", "OK: gone.txt v2"},
      {"fsstat:v pkg", "OK: pkg v3"},
      {"fsstat:ver nope", "ERROR: no such node: nope"},
      {"fsstat:ls pkg", "OK: pkg  (2 children)\n  f  mod.py\n  d  inner\n"},
      {"fsstat:children empty", "OK: empty  (0 children)\n"},
      {"fsstat:list a.txt", "ERROR: not a directory: a.txt"},
      {"fsstat:dir nope", "ERROR: no such node: nope"},
      {"fsstat:exists", "ERROR: usage  fsstat:exists <path>"},
      {"fsstat:version", "ERROR: usage  fsstat:version <path>"},
      {"fsstat:ls", "ERROR: usage  fsstat:ls <dirpath>"},
      {"fsstat:Stores", "ERROR: unknown fsstat op 'Stores' (exists|version|ls|stores|paths)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
  EXPECT_EQ(Run("fsstat:exists ../a.txt").rfind("ERROR: invalid store path", 0), 0u);
}

TEST_F(FsstatTest, PathsListFilesWithAnOptionalGlob) {
  Create("a.cpp", "a");
  Create("b.txt", "b");
  Create("src/c.cpp", "c");
  ASSERT_EQ(Run("fs:rm b.txt").rfind("OK: ", 0), 0u);
  ASSERT_EQ(Run("fsmk:dir src"), "OK: created dir src");
  const std::string root = primary_->GetDiskRoot();
  EXPECT_EQ(Run("fsstat:paths"), "OK: 3 file(s) in " + root +
                                     "  (f = file, t = tombstoned)\n  f  v1\ta.cpp\n  t  v2\tb.txt\n  f  v1\tsrc/c.cpp\n");
  EXPECT_EQ(Run("fsstat:files *.CPP"),
            "OK: 2 file(s) in " + root + "  matching *.CPP  (f = file, t = tombstoned)\n  f  v1\ta.cpp\n  f  v1\tsrc/c.cpp\n");
  EXPECT_EQ(Run("fsstat:all zz*"), "OK: 0 file(s) in " + root + "  matching zz*  (f = file, t = tombstoned)\n");
}

TEST_F(FsstatTest, StoresTableMarksTheActiveStore) {
  const std::string primaryRoot = primary_->GetDiskRoot();
  const std::string header =
      "OK: 0 store(s) under version control  (* = active; retarget with Marrowin EnrollVersionControl <root>)\n";
  EXPECT_EQ(Run("fsstat:stores"), header + "  * [internal] " + primaryRoot + "\t0 file(s)\n");

  VcStore& project = Enroll(work_ / "proj", true);
  Create("a.txt", "a", &project);
  Create("b.txt", "b", &project);
  VcStore& cached = Enroll(work_ / "cache");
  VcPolicy cachePolicy;
  cachePolicy.cachewt = true;
  cached.SetPolicy(cachePolicy);
  Create("x.txt", "x");
  EXPECT_EQ(Run("fsstat:mounts"),
            "OK: 2 store(s) under version control  (* = active; retarget with Marrowin EnrollVersionControl <root>)\n"
            "  * " + work_ / "proj" + "\t2 file(s)\t[" + FormatPolicy(VcPolicy()) + "]\n" +
            "    " + work_ / "cache" + "\t0 cached file(s)\t[" + FormatPolicy(cachePolicy) + "]\n" +
            "    [internal] " + primaryRoot + "\t1 file(s)\n");
}

TEST_F(FsstatTest, VcStatusIsValidJsonForAnyRoot) {
  EXPECT_EQ(Run("fsstat:vcstatus"), "{\"ok\":true,\"listen\":\"\",\"dirs\":[]}");
  Enroll(work_ / "proj");
  VcStore& odd = Enroll(work_ / "ro\x02\"ot\xff");
  EXPECT_EQ(Run("fsstat:syncstatus"), "{\"ok\":true,\"listen\":\"\",\"dirs\":[{\"dir\":\"" + work_ / "proj" +
                                          "\",\"status\":\"insync\",\"watch\":\"off\"},{\"dir\":\"" +
                                          work_ / "ro\\u0002\\\"ot\xef\xbf\xbd" +
                                          "\",\"status\":\"insync\",\"watch\":\"off\"}]}");
  odd.syncState = 1;
  const std::string reply = Run("fsstat:vcstatus");
  EXPECT_TRUE(json_check::IsWellFormed(reply)) << reply;
  EXPECT_EQ(Count(reply, "\"status\":\"syncing\""), 1u);
}

TEST_F(FsstatTest, HistoryIsNewestFirstAcrossStores) {
  EXPECT_EQ(Run("fsstat:history"), "[]");
  VcStore& project = Enroll(work_ / "proj");
  Create("p.txt", "p", &project);
  Create("a.txt", "one");
  ASSERT_EQ(Run(Checkin("a.txt", "two")), "OK: checked in a.txt v2");

  const std::string all = Run("fsstat:edits");
  ASSERT_TRUE(json_check::IsWellFormed(all)) << all;
  EXPECT_EQ(Count(all, "{\"ts\":"), 3u);
  const std::string stamp = "\"ts\":\"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\"";
  const std::regex modify("\\{" + stamp + ",\"path\":\"a\\.txt\",\"op\":\"modify\",\"seat\":\"cli\",\"new\":2,\"prev\":1,"
                          "\"store\":\"" + primary_->GetDiskRoot() + "\"\\}");
  EXPECT_TRUE(std::regex_search(all, modify)) << all;
  const std::regex create("\\{" + stamp + ",\"path\":\"p\\.txt\",\"op\":\"create\",\"seat\":\"cli\",\"new\":1,"
                          "\"prev\":0,\"store\":\"" + work_ / "proj" + "\"\\}");
  EXPECT_TRUE(std::regex_search(all, create)) << all;

  // Newest first: the check-in comes before the creation it follows.
  EXPECT_LT(all.find("\"op\":\"modify\""), all.find("\"path\":\"a.txt\",\"op\":\"create\""));
  const std::string two = Run("fsstat:history limit=2");
  EXPECT_EQ(Count(two, "{\"ts\":"), 2u) << two;
  EXPECT_NE(two.find("\"op\":\"modify\""), std::string::npos) << two;
  for (const char* fallback : {"limit=0", "limit=x", "limit=-4"}) {
    EXPECT_EQ(Count(Run(std::string("fsstat:history ") + fallback), "{\"ts\":"), 3u) << fallback;
  }
}

// A window the stores' kept newest lines can give is the start of the one
// a walk of every log gives (a window wider than they keep): the same rows
// in the same order, a line two stores both hold the later store's first,
// a line without fields taking its place unshown.
TEST_F(FsstatTest, HistoryWindowsAreTheStartOfTheWholeWalk) {
  VcStore& project = Enroll(work_ / "proj");
  Create("p.txt", "p", &project);
  Create("a.txt", "one");
  std::string lines;
  for (int i = 0; i < 1200; ++i) {
    lines += "2025-03-01 10:0" + std::to_string(i % 7) + ":00\tbulk/f" + std::to_string(i % 13) +
             ".txt\tmodify\tcli\t" + std::to_string(i) + "\n";
  }
  lines += "2025-03-01 10:06:00\tno fields\n";
  for (VcStore* store : {&project, primary_.get()}) {
    ASSERT_TRUE(MakeDirectories(MirrorBase(*store) + "/bulk"));
    ASSERT_TRUE(WriteFileBytes(MirrorBase(*store) + "/bulk/" + DirectoryEvolutionLogName, lines));
  }
  const auto expectWindowsStartTheWhole = [&](const char* when) -> std::string {
    const std::string whole = Run("fsstat:history limit=5000");
    EXPECT_TRUE(json_check::IsWellFormed(whole)) << when;
    for (const int limit : {1, 2, 25, 200, 999, 1000}) {
      std::string window = Run("fsstat:history limit=" + std::to_string(limit));
      if (window.size() > whole.size() || window.back() != ']') {
        ADD_FAILURE() << when << ", " << limit << ": " << window.substr(0, 400);
        continue;
      }
      window.pop_back();
      EXPECT_EQ(whole.compare(0, window.size(), window), 0) << when << ", " << limit << ": " << window.substr(0, 400);
      EXPECT_TRUE(whole[window.size()] == ',' || whole[window.size()] == ']') << when << ", " << limit;
    }
    return whole;
  };
  EXPECT_EQ(Count(expectWindowsStartTheWhole("at first"), "{\"ts\":"), 2u + 2 * 1200);
  // The newest bulk line is in both stores: the primary store's row first.
  const std::string bulk = Run("fsstat:history limit=6");
  const std::size_t first = bulk.find("{\"ts\":\"2025");
  const std::size_t second = bulk.find("{\"ts\":\"2025", first + 1);
  ASSERT_NE(second, std::string::npos) << bulk;
  const std::string newer = bulk.substr(first, second - 1 - first);
  const std::string older = bulk.substr(second, bulk.find('}', second) + 1 - second);
  const std::string primaryStore = ",\"store\":\"" + primary_->GetDiskRoot() + "\"}";
  const std::string projectStore = ",\"store\":\"" + project.GetDiskRoot() + "\"}";
  ASSERT_TRUE(newer.ends_with(primaryStore)) << bulk;
  EXPECT_EQ(newer.substr(0, newer.size() - primaryStore.size()) + projectStore, older);
  ASSERT_EQ(Run(Checkin("a.txt", "two")), "OK: checked in a.txt v2");
  EXPECT_EQ(Count(expectWindowsStartTheWhole("after a check-in"), "\"path\":\"a.txt\",\"op\":\"modify\""), 1u);
  // A store in cache mode keeps no mirror, so no timeline either.
  project.policy.cachewt = true;
  EXPECT_EQ(Count(Run("fsstat:history limit=25"), project.GetDiskRoot()), 0u);
}

// Linux file names may hold control bytes, quotes and bytes that are not
// UTF-8. A verb refuses such a path, but a file found on disk (made here the
// way the watcher makes one) is logged with its control bytes escaped, and
// the answer stays valid JSON with invalid bytes replaced.
TEST_F(FsstatTest, HistoryStaysValidJsonForControlBytesInNames) {
  const std::string name = std::string("ctl\x01\x1b\x7f") + "\"q\\" + "\xff.txt";
  EXPECT_EQ(Run("fsmk:file <path>" + name + "</path><content>x</content>").rfind("ERROR: invalid store path", 0), 0u);
  Create(name, "x");
  const std::string reply = Run("fsstat:history");
  EXPECT_TRUE(json_check::IsWellFormed(reply)) << reply;
  EXPECT_NE(reply.find("\"path\":\"ctl\\\\x01\\\\x1B\x7f\\\"q\\\\\xef\xbf\xbd.txt\""), std::string::npos) << reply;
}

}  // namespace
