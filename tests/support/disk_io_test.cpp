#include "support/disk_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/paths.h"
#include "support/roots.h"
#include "tests/platform/file_size_cap.h"
#include "tests/platform/temp_folder.h"

namespace {

using testing_files::EnvGuard;
using testing_files::TempFolder;

unsigned ModeOf(const std::string& path) { return platform::Stat(path).permissions; }

unsigned CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

void Put(const std::string& path, const std::string& bytes) { ASSERT_TRUE(WriteFileBytes(path, bytes)) << path; }

TEST(DiskIo, KindsAndSizes) {
  TempFolder tmp;
  Put(tmp / "f", "12345");
  ASSERT_EQ(::symlink("f", (tmp / "link").c_str()), 0);
  ASSERT_EQ(::symlink("gone", (tmp / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  struct {
    const char* name;
    bool exists, dir, file;
    std::uint64_t size;
  } rows[] = {{"f", true, false, true, 5},     {"link", true, false, true, 5},
              {".", true, true, false, 0},     {"dangling", false, false, false, 0},
              {"missing", false, false, false, 0}, {"fifo", true, false, false, 0}};
  for (const auto& row : rows) {
    EXPECT_EQ(PathExists(tmp / row.name), row.exists) << row.name;
    EXPECT_EQ(IsDirectory(tmp / row.name), row.dir) << row.name;
    EXPECT_EQ(IsRegularFile(tmp / row.name), row.file) << row.name;
    EXPECT_EQ(FileSize(tmp / row.name), row.size) << row.name;
  }
  EXPECT_FALSE(PathExists(""));
}

TEST(DiskIo, MakeDirectoriesCreatesParentsFirst) {
  TempFolder tmp;
  EXPECT_TRUE(MakeDirectories(""));
  EXPECT_TRUE(MakeDirectories(tmp / "a/b/c"));
  EXPECT_TRUE(IsDirectory(tmp / "a/b/c"));
  EXPECT_EQ(ModeOf(tmp / "a/b"), 0777u & ~CurrentUmask());
  EXPECT_TRUE(MakeDirectories(tmp / "a/b/c/"));  // trailing separator

  Put(tmp / "file", "x");
  EXPECT_TRUE(MakeDirectories(tmp / "file"));  // an existing entry counts
  EXPECT_FALSE(IsDirectory(tmp / "file"));
  EXPECT_FALSE(MakeDirectories(tmp / "file/sub"));
  ASSERT_EQ(::chmod((tmp / "a").c_str(), 0500), 0);
  if (::geteuid() != 0) {
    EXPECT_FALSE(MakeDirectories(tmp / "a/new"));
  }
}

TEST(DiskIo, TheDataRootIsCreatedPrivate) {
  TempFolder tmp;
  SetDataRootOverride(tmp / "data/");
  EXPECT_TRUE(MakeDirectories(DataConfigDir()));
  SetDataRootOverride("");
  EXPECT_EQ(ModeOf(tmp / "data"), 0700u);
  EXPECT_EQ(ModeOf(tmp / "data/config"), 0777u & ~CurrentUmask());

  EnvGuard env;
  env.Set("XDG_DATA_HOME", tmp / "xdg");
  env.Unset("ProgramData");
  EXPECT_TRUE(MakeDirectories(DataRoot() + "/.contexts/c1"));
  EXPECT_EQ(ModeOf(tmp / "xdg/Marrowin"), 0700u);
  EXPECT_EQ(ModeOf(tmp / "xdg"), 0777u & ~CurrentUmask());
}

TEST(DiskIo, TheWorkspaceFolderIsCreatedPrivate) {
  TempFolder tmp;
  SetDataRootOverride(tmp.path());
  EXPECT_TRUE(MakeDirectories(WorkspaceRoot() + "/.Marrowin/chat"));
  SetDataRootOverride("");
  EXPECT_EQ(ModeOf(tmp / ".Marrowin"), 0700u);
  EXPECT_EQ(ModeOf(tmp / ".Marrowin/chat"), 0777u & ~CurrentUmask());
}

TEST(DiskIo, ReadAndWriteWholeFiles) {
  TempFolder tmp;
  std::string out = "keep";
  EXPECT_FALSE(ReadFileBytes(tmp / "missing", out));
  EXPECT_EQ(out, "keep");
  Put(tmp / "f", std::string("a\r\nb\0c", 6));
  EXPECT_TRUE(ReadFileBytes(tmp / "f", out));
  EXPECT_EQ(out, std::string("a\r\nb\0c", 6));
  Put(tmp / "f", "");
  EXPECT_EQ(FileSize(tmp / "f"), 0u);
  EXPECT_TRUE(ReadFileBytes(tmp / "f", out));
  EXPECT_EQ(out, "");

  EXPECT_EQ(ReadTextFile(tmp / "missing"), "");
  EXPECT_EQ(ReadFileTextOr(tmp / "missing", "fallback"), "fallback");
  Put(tmp / "t", "text\r\n");
  EXPECT_EQ(ReadTextFile(tmp / "t"), "text\r\n");
  EXPECT_EQ(ReadFileTextOr(tmp / "t", "fallback"), "text\r\n");
  out = "keep";
  EXPECT_FALSE(ReadFileText(tmp / "missing", out));
  EXPECT_EQ(out, "keep");
  EXPECT_TRUE(ReadFileText(tmp / "t", out));
  EXPECT_EQ(out, "text\r\n");

  EXPECT_TRUE(CopyFileBytes(tmp / "t", tmp / "copy"));
  EXPECT_EQ(ReadTextFile(tmp / "copy"), "text\r\n");
  EXPECT_FALSE(CopyFileBytes(tmp / "missing", tmp / "copy2"));
  EXPECT_FALSE(PathExists(tmp / "copy2"));

  EXPECT_TRUE(AppendFileBytes(tmp / "log", "one\n", 0600));
  EXPECT_TRUE(AppendFileBytes(tmp / "log", "two\n"));
  EXPECT_EQ(ReadTextFile(tmp / "log"), "one\ntwo\n");
  EXPECT_EQ(ModeOf(tmp / "log"), 0600u);

  EXPECT_TRUE(MoveReplace(tmp / "copy", tmp / "t"));
  EXPECT_FALSE(PathExists(tmp / "copy"));
  EXPECT_FALSE(MoveReplace(tmp / "copy", tmp / "t"));
  EXPECT_TRUE(RemoveFile(tmp / "t"));
  EXPECT_FALSE(RemoveFile(tmp / "t"));
}

TEST(DiskIo, WriteFileAtomicReplacesWholeAndTouchesNothingElse) {
  TempFolder tmp;
  const std::string target = tmp / "state.json";
  EXPECT_TRUE(WriteFileAtomic(target, "{\"v\":1}", 0600));
  EXPECT_EQ(ReadTextFile(target), "{\"v\":1}");
  EXPECT_EQ(ModeOf(target), 0600u);
  // A write that fails (as on a full disk) keeps the old content; a user's
  // file at "<path>.tmp$" is never touched.
  ASSERT_TRUE(WriteFileBytes(target + ".tmp$", "mine"));
  {
    const testing_files::FileSizeCap cap(1);
    EXPECT_FALSE(WriteFileAtomic(target, "{\"v\":2}"));
  }
  EXPECT_EQ(ReadTextFile(target), "{\"v\":1}");
  EXPECT_TRUE(WriteFileAtomic(target, "{\"v\":3}"));
  EXPECT_EQ(ReadTextFile(target + ".tmp$"), "mine");
  EXPECT_EQ(ReadTextFile(target), "{\"v\":3}");
  EXPECT_EQ(ModeOf(target), 0644u & ~CurrentUmask());

  EnvGuard env;  // a bare name lies in the current folder
  ASSERT_TRUE(env.Chdir(tmp.path()));
  EXPECT_TRUE(WriteFileAtomic("bare", "x"));
  EXPECT_EQ(ReadTextFile(tmp / "bare"), "x");
}

TEST(DiskIo, WalkVisibleFilesListsWhatAStoreTracks) {
  TempFolder tmp;
  for (const char* file : {"a.txt", ".hidden", "b.tmp$", "c.txt.tombstone", "E.TMP$", "sub/d.txt",
                           "sub/.git/config", "sub/deeper/e.txt", ".dot_folder/f.txt", "x.tombstone.txt"}) {
    ASSERT_TRUE(MakeDirectories(ParentPath(tmp / file)));
    Put(tmp / file, "x");
  }
  ASSERT_EQ(::symlink("a.txt", (tmp / "file_link").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (tmp / "dir_link").c_str()), 0);
  ASSERT_EQ(::symlink("..", (tmp / "sub/loop").c_str()), 0);  // a link loop
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);

  std::vector<std::string> out = {"kept"};
  WalkVisibleFiles(tmp.path(), "", out);
  std::sort(out.begin() + 1, out.end());
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "E.TMP$", "a.txt", "sub/d.txt", "sub/deeper/e.txt",
                                           "x.tombstone.txt"}));

  std::vector<std::string> below;
  WalkVisibleFiles(tmp.path(), "sub", below);
  std::sort(below.begin(), below.end());
  EXPECT_EQ(below, (std::vector<std::string>{"sub/d.txt", "sub/deeper/e.txt"}));

  std::vector<std::string> none;
  WalkVisibleFiles(tmp / "missing", "", none);
  EXPECT_TRUE(none.empty());
}

TEST(DiskIo, ReadLineListKeepsMeaningfulLines) {
  TempFolder tmp;
  Put(tmp / "list", "# comment\n\n  /srv/dir  \r\n  # x\nname=value # not a comment\n\tlast");
  EXPECT_EQ(ReadLineList(tmp / "list"),
            (std::vector<std::string>{"/srv/dir", "name=value # not a comment", "last"}));
  EXPECT_TRUE(ReadLineList(tmp / "missing").empty());
}

TEST(DiskIo, TailJsonLinesKeepsTheNewestObjectLines) {
  TempFolder tmp;
  const std::string log = tmp / "log.jsonl";
  Put(log, "{a}\nnot json\n{b}  \n{c}\r\n");
  struct {
    int n;
    std::uint64_t cap;
    std::vector<std::string> want;
  } rows[] = {
      {2, 1 << 20, {"{b}", "{c}"}},
      {9, 1 << 20, {"{a}", "{b}", "{c}"}},
      {0, 1 << 20, {}},
      {-1, 1 << 20, {}},
      {5, 16, {"{b}", "{c}"}},  // the cut piece "json" is dropped
      {5, 19, {"{b}", "{c}"}},
      {5, 0, {}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> out;
    TailJsonLines(log, row.n, row.cap, out);
    EXPECT_EQ(out, row.want) << "n=" << row.n << " cap=" << row.cap;
  }

  Put(log, " {lead}\n{tab}\t\n{x}\n{last}");
  std::vector<std::string> out = {"old"};
  TailJsonLines(log, 10, 1 << 20, out);
  EXPECT_EQ(out, (std::vector<std::string>{"old", "{x}", "{last}"}));
  std::vector<std::string> missing;
  TailJsonLines(tmp / "missing", 3, 100, missing);
  EXPECT_TRUE(missing.empty());
}

}  // namespace
