// The fsstat: family: lookups in the active store, the store table, and the
// two JSON answers, which must stay valid JSON whatever bytes a file name or
// a root holds.
#include <regex>

#include "tests/fscommands/fs_fixture.h"
#include "tests/fscommands/json_check.h"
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
