// grep inside one console, through the resident's line router: the output
// modes over a small tree, notes, the footer and the 96 KiB cap, the hit
// list as the turn's registers, stores searched in RAM, the cache of disk
// files, lines too complex for the engine, and files that are not regular.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "fscommands/grep_options.h"
#include "fscommands/grep_scope.h"
#include "vcstore/cache.h"
#include "tests/fscommands/grep_fixture.h"

namespace {

class GrepTest : public GrepFixture {
 protected:
  GrepTest() {
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += "l" + std::to_string(i) + "\n";
    Files({{"a.txt", "a\nb\na\n"},
           {"ten.txt", ten},
           {"ab.txt", "ab\n"},
           {"crlf.txt", "x\r\ny\r\nz"},
           {"dot.txt", "a.b\naxb\n"},
           {"bin.dat", std::string("a\0b\n", 4)},
           {"two/one.txt", "alpha\n"},
           {"two/two.txt", "alpha\nbeta\n"},
           {"two/.hidden", "alpha\n"},
           {"two/x.tmp$", "alpha\n"},
           {"two/y.txt.tombstone", "alpha\n"}});
  }
};

TEST_F(GrepTest, OutputModesOverATree) {
  const std::pair<const char*, const char*> cases[] = {
      {"-c a a.txt", "2\n"},
      {"-v -c a a.txt", "1\n"},
      {"-L z a.txt", "a.txt\n"},
      {"-l a a.txt ten.txt", "a.txt\n"},
      {"-m 0 a a.txt", "a\n"},
      {"-m 1 -c a a.txt", "1\n"},
      {"-o x* ab.txt", "\n\n\n"},
      {"-o -n [ab] ab.txt", "1:a\n1:b\n"},
      {"-v -o a a.txt", "b\n"},
      {"-C 1 -e ^l1$ -e ^l5$ ten.txt", "l1\nl2\n--\nl4\nl5\nl6\n"},
      {"-n -C 1 -e ^l1$ -e ^l3$ ten.txt", "1:l1\n2-l2\n3:l3\n4-l4\n"},
      {"-n -A 1 -e l9 -e l10 ten.txt", "9:l9\n10:l10\n"},
      {"-B 2 l3 ten.txt", "l1\nl2\nl3\n"},
      {"-F a.b dot.txt", "a.b\n"},
      {"a.b dot.txt", "a.b\naxb\n"},
      {"-x -i A a.txt", "a\na\n"},
      {"-n 'y$' crlf.txt", "2:y\n"},
      {"-c '' crlf.txt -e z", "3\n"},
      {"b bin.dat", "Binary file bin.dat matches\n"},
      {"-c b bin.dat", "1\n"},
      {"alpha two", "two/one.txt:alpha\ntwo/two.txt:alpha\n"},
      {"alpha two/ two two/one.txt", "two/one.txt:alpha\ntwo/two.txt:alpha\n"},
      {"-h alpha two", "alpha\nalpha\n"},
      {"-H -n beta two/two.txt", "two/two.txt:2:beta\n"},
      {"-c alpha two", "two/one.txt:1\ntwo/two.txt:1\n"},
      {"--exclude=one* -l alpha two", "two/two.txt\n"},
      {"--include one.txt -l alpha two", "two/one.txt\n"},
      {"x missing", "grep: missing: no such file or directory\n"},
      {"-s x missing", ""},
  };
  for (const auto& [args, body] : cases) {
    EXPECT_EQ(Body(Grep(std::string("--no-track ") + args)), body) << args;
  }
  EXPECT_EQ(Body(Grep("--no-track -l alpha *.txt")), At("two/one.txt") + "\n" + At("two/two.txt") + "\n");
  EXPECT_EQ(Grep("-q a missing a.txt"), "OK: match");
  EXPECT_EQ(Grep("-q zzz a.txt"), "OK: no match");
}

TEST_F(GrepTest, ErrorsAnswerAloneAndStillRecordATurn) {
  EXPECT_EQ(Grep("--nope x"), "ERROR: unknown flag --nope\n" + GrepUsage());
  EXPECT_TRUE(Registers().empty());
  EXPECT_TRUE(HasPrefix(Grep("( a.txt"), "ERROR: bad pattern: missing closing parenthesis")) << Grep("( a.txt");
  EXPECT_EQ(Grep("--help"), GrepUsage());
}

TEST_F(GrepTest, TheFooterCountsAndTheCapStopsTheOutput) {
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "match number " + std::to_string(i) + " padded out to forty bytes\n";
  Files({{"big.txt", lines}, {"later.txt", "match\n"}});
  const std::string answer = Grep("--no-cache --no-track -n match big.txt later.txt");
  const std::string marker = "[output truncated at 96KB -- narrow the pattern, or use -l / -c]\n";
  ASSERT_NE(answer.find(marker), std::string::npos);
  EXPECT_GT(answer.find(marker), 98'304u);
  EXPECT_LT(answer.find(marker), 98'304u + 200);
  // The file that crossed the cap is counted whole; the next one is never read.
  EXPECT_EQ(Footer(answer), "-- 3000 matching line(s) in 1 file(s); searched 1: 0 store-cached, 0 grep-cached, 1 disk "
                            "(partial counts: the search stopped early)");
  EXPECT_EQ(answer.find("later.txt"), std::string::npos);

  const std::string counts = Grep("--no-cache --no-track -c match big.txt later.txt");
  EXPECT_EQ(counts, "big.txt:3000\nlater.txt:1\n-- 3001 matching line(s) in 2 file(s); searched 2: 0 store-cached, "
                    "0 grep-cached, 2 disk");
  EXPECT_EQ(Grep("--no-cache --no-track zzz a.txt"),
            "-- 0 matching line(s) in 0 file(s); searched 1: 0 store-cached, 0 grep-cached, 1 disk");
}

TEST_F(GrepTest, HitsBecomeTheNextCommandsRegisters) {
  std::string many;
  for (int i = 0; i < 300; ++i) many += "hit\n";
  Files({{"many.txt", many}});
  Grep("--no-track -l alpha two");
  EXPECT_EQ(Registers(), (std::vector<std::string>{"two/one.txt", "two/two.txt"}));
  Grep("--no-track -p -c alpha two");
  EXPECT_EQ(Registers(), (std::vector<std::string>{"two/one.txt:1", "two/two.txt:1"}));
  Grep("--no-track -p hit many.txt");
  const std::vector<std::string> registers = Registers();
  ASSERT_EQ(registers.size(), 256u);
  EXPECT_EQ(registers[255], "many.txt:256");
  // -L names the files without a match but the registers hold those with one.
  Grep("--no-track -L beta two");
  EXPECT_EQ(Registers(), (std::vector<std::string>{"two/two.txt"}));
  // The turn is the plain line's, with grep's tokens.
  EXPECT_EQ(CurrentTurnRing(*console_).turns.back().cmd, "Marrowin: grep --no-track -L beta two");
  // Called as the outermost runner, grep records its own turn.
  CallFamilyHandler(*console_, VerbFamily::Grep, "", "--no-track -q alpha two/one.txt");
  EXPECT_EQ(CurrentTurnRing(*console_).turns.back().cmd, "grep --no-track -q alpha two/one.txt");
  EXPECT_EQ(Registers(), (std::vector<std::string>{"two/one.txt"}));
}

TEST_F(GrepTest, EnrolledStoresAreSearchedInRam) {
  const std::string root = At("proj");
  VcStore& store = Enroll(root);
  Create("src/live.c", "needle in ram\n", &store);
  Create("src/gone.c", "needle gone\n", &store);
  {
    std::lock_guard<std::recursive_mutex> hold(store.lock);
    ASSERT_TRUE(store.TombstoneFile(store.FindFile("src/gone.c")));
  }
  // The disk copy says something else: the store's bytes win.
  WriteFileBytes(JoinPath(root, "src/live.c"), "disk bytes\n");
  Files({{"proj/src/untracked.c", "needle on disk\n"}, {"outside.c", "needle outside\n"}});

  std::string answer = Grep("--no-track needle proj");
  EXPECT_EQ(Body(answer), "needle in ram\n");
  EXPECT_EQ(Footer(answer), "-- 1 matching line(s) in 1 file(s); searched 1: 1 store-cached, 0 grep-cached, 0 disk");
  // A tree that holds the store walks the disk except the store's folder.
  answer = Grep("--no-track --no-cache -l needle .");
  EXPECT_EQ(Body(answer), "./outside.c\n./proj/src/live.c\n");
  EXPECT_EQ(Footer(answer), "-- 2 matching line(s) in 2 file(s); searched 10: 1 store-cached, 0 grep-cached, 9 disk");
  // From a folder inside the store, the default scope is the whole store.
  CallerContext::Scope inside(JoinPath(root, "src"), false, true);
  EXPECT_EQ(Body(Grep("--no-track -H needle")), root + "/src/live.c:needle in ram\n");
  // A file of the store typed as a root comes from RAM too.
  EXPECT_EQ(Footer(Grep("--no-track needle live.c")),
            "-- 1 matching line(s) in 1 file(s); searched 1: 1 store-cached, 0 grep-cached, 0 disk");
}

// Files come in byte order of their names whether a walk or a store lists
// them, also where a name sorts before "/"; overlapping roots search a file
// once.
TEST_F(GrepTest, FilesAreListedInByteOrderAndOnce) {
  const char* names[] = {"a0", "a/x", "a.c", "B", "a-b/x"};
  const std::string sorted = "B\na-b/x\na.c\na/x\na0\n";
  for (const char* name : names) Files({{(std::string("ord/") + name).c_str(), "k\n"}});
  VcStore& store = Enroll(At("sto"));
  for (const char* name : names) Create(name, "k\n", &store);
  auto prefixed = [](const std::string& folder, const std::string& lines) {
    std::string out;
    for (const std::string& line : SplitLinesRaw(lines)) {
      if (!line.empty()) out += folder + "/" + line + "\n";
    }
    return out;
  };
  EXPECT_EQ(Body(Grep("--no-track -l k ord")), prefixed("ord", sorted));
  EXPECT_EQ(Body(Grep("--no-track -l k sto")), prefixed("sto", sorted));
  EXPECT_EQ(Body(Grep("--no-track -l k sto/a")), "sto/a/x\n");
  EXPECT_EQ(Body(Grep("--no-track -l k ord/a ord sto/a")), "ord/B\nord/a-b/x\nord/a.c\nord/a/x\nord/a0\nsto/a/x\n");
  EXPECT_EQ(Body(Grep("--no-track -l k .")), prefixed("./ord", sorted) + prefixed("./sto", sorted));
}

// A search over stores keeps its file list; the next search of the same
// scope reuses it until a store it asked changes its files, by any path.
TEST_F(GrepTest, TheKeptListServesUntilAStoreItAskedChanges) {
  auto kept = [this]() {
    std::lock_guard<std::mutex> hold(console_->grepMutex);
    return console_->grepLastList;
  };
  VcStore& outer = Enroll(At("proj"));
  VcStore& inner = Enroll(At("proj/in"));
  Create("a.txt", "needle a\n", &outer);
  Create("b.txt", "needle b\n", &outer);
  Create("f.txt", "needle inner\n", &inner);
  const std::string args = "--no-track -l needle proj";
  ASSERT_EQ(Body(Grep(args)), "proj/a.txt\nproj/b.txt\nproj/in/f.txt\n");
  const auto first = kept();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Body(Grep(args)), "proj/a.txt\nproj/b.txt\nproj/in/f.txt\n");
  EXPECT_EQ(kept(), first);

  const struct {
    const char* what;
    std::function<void()> change;
    std::string after;
  } steps[] = {
      {"cache eviction",
       [&outer] {
         std::lock_guard<std::recursive_mutex> hold(outer.lock);
         outer.policy.cachewt = true;
         outer.availableMemory = [] { return std::uint64_t{1}; };
         TouchLru(outer, "b.txt");
         EnforceRamBudget(outer, "");
         outer.policy.cachewt = false;
         outer.availableMemory = nullptr;
       },
       "proj/a.txt\nproj/in/f.txt\n"},
      {"stranded-lock reconcile",
       [&outer] {
         {
           std::lock_guard<std::recursive_mutex> hold(outer.lock);
           outer.policy.extMode = 1;
           outer.policy.exts = {".c"};
         }
         outer.ReconcileStrandedLocks();
       },
       "proj/in/f.txt\n"},
  };
  for (const auto& step : steps) {
    const auto before = kept();
    step.change();
    EXPECT_EQ(Body(Grep(args)), step.after) << step.what;
    EXPECT_NE(kept(), before) << step.what;
  }

  // A file typed as a root belongs to the first store that holds it: an
  // outer store that gains the path later takes it over.
  const std::string file = "--no-track needle proj/in/f.txt";
  EXPECT_EQ(Body(Grep(file)), "needle inner\n");
  {
    std::lock_guard<std::recursive_mutex> hold(outer.lock);
    outer.policy = VcPolicy{};
  }
  Create("in/f.txt", "needle outer\n", &outer);
  EXPECT_EQ(Body(Grep(file)), "needle outer\n");
}

// A list that saw a store at two epochs (it changed between two holds of
// the same search) is stale whatever the store's epoch is now.
TEST_F(GrepTest, AListThatSawAStoreChangeMidwayIsNeverCurrent) {
  VcStore& store = Enroll(At("mixed"));
  GrepFileList steady;
  steady.NoteListed(&store, store.filesEpoch);
  EXPECT_TRUE(steady.Current());
  GrepFileList mixed;
  mixed.NoteListed(&store, store.filesEpoch);
  store.NoteFilesChanged();
  mixed.NoteListed(&store, store.filesEpoch);
  EXPECT_FALSE(steady.Current());
  EXPECT_FALSE(mixed.Current());
}

TEST_F(GrepTest, DiskFilesAreCachedUntilTheyChange) {
  Files({{"huge.txt", std::string(5 * 1024 * 1024, 'h') + "\n"}});
  const std::string args = "--cache --no-track -c alpha two huge.txt";
  EXPECT_EQ(Footer(Grep(args)), "-- 2 matching line(s) in 2 file(s); searched 3: 0 store-cached, 0 grep-cached, "
                                "3 disk  [cache 1KB]");
  EXPECT_EQ(Footer(Grep(args)), "-- 2 matching line(s) in 2 file(s); searched 3: 0 store-cached, 2 grep-cached, "
                                "1 disk  [cache 1KB]");
  Files({{"two/one.txt", "alpha\nalpha again\n"}});
  const std::string changed = Grep(args);
  EXPECT_EQ(Body(changed), "huge.txt:0\ntwo/one.txt:2\ntwo/two.txt:1\n");
  EXPECT_EQ(Footer(changed), "-- 3 matching line(s) in 2 file(s); searched 3: 0 store-cached, 1 grep-cached, "
                             "2 disk  [cache 1KB]");
  EXPECT_EQ(Footer(Grep("--no-track -c alpha two huge.txt")),
            "-- 3 matching line(s) in 2 file(s); searched 3: 0 store-cached, 0 grep-cached, 3 disk");
  std::lock_guard<std::mutex> hold(console_->grepMutex);
  EXPECT_EQ(console_->grepCacheBytes, 18u + 11u);
}

TEST_F(GrepTest, SettingsTurnTheDefaults) {
  MakeDirectories(ParentPath(MainConfigPath()));
  WriteFileBytes(MainConfigPath(), "# grep\n GREP.CacheSearchedFiles = on\ngrep.trackedithistory=no\n");
  Grep("alpha two");
  const std::string answer = Grep("alpha two");
  EXPECT_EQ(Footer(answer),
            "-- 2 matching line(s) in 2 file(s); searched 2: 0 store-cached, 2 grep-cached, 0 disk  [cache 1KB]");
  EXPECT_EQ(answer.find("TrackEditHistory"), std::string::npos);
  EXPECT_NE(Grep("--track alpha two").find("\n-- TrackEditHistory: remembering " + At("two") + " \xe2\x80\x94"),
            std::string::npos);
}

TEST_F(GrepTest, RemembersEachSearchedTreeOnce) {
  const std::string first = Grep("alpha two");
  EXPECT_NE(first.find("-- TrackEditHistory: remembering " + At("two") + " "), std::string::npos);
  EXPECT_EQ(Grep("alpha two").find("TrackEditHistory"), std::string::npos);
  Grep("alpha .");
  Grep("x " + data_.path());
  EXPECT_EQ(console_->editHistoryRoots, (std::vector<std::string>{At("two"), tree_.path()}));
}

TEST_F(GrepTest, LinesTooComplexAreSkippedWithANote) {
  std::string lines = "aab\n" + std::string(5000, 'a') + "\n";
  Files({{"hard.txt", lines}});
  std::string answer = Grep("--no-track -n '(a|aa)*[bc]' hard.txt");
  EXPECT_EQ(Body(answer), "1:aab\ngrep: hard.txt: pattern too complex on line 2, skipped\n");
  EXPECT_EQ(Body(Grep("--no-track -v -c '(a|aa)*[bc]' hard.txt")),
            "0\ngrep: hard.txt: pattern too complex on line 2, skipped\n");
  std::string many;
  for (int i = 0; i < 120; ++i) many += std::string(5000, 'a') + "\n";
  Files({{"many.txt", many}, {"next.txt", "aac\n"}});
  answer = Grep("--no-track -c '(a|aa)*[bc]' many.txt next.txt");
  EXPECT_NE(answer.find("grep: search stopped after 100 lines too complex for the pattern\n"), std::string::npos);
  EXPECT_EQ(answer.find("next.txt:"), std::string::npos);
}

TEST_F(GrepTest, OnlyRegularFilesWithinTheSizeLimitAreReadAndLinksAreNotFollowed) {
  ASSERT_EQ(mkfifo(At("two/pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink(At("a.txt").c_str(), At("two/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(tree_.path().c_str(), At("two/loop").c_str()), 0);
  const std::string answer = Grep("--no-track -c a two");
  EXPECT_EQ(Body(answer), "two/one.txt:1\ntwo/two.txt:2\ngrep: two/pipe: not a regular file, skipped\n");
  EXPECT_EQ(Body(Grep("--no-track -s -c a two/pipe")), "");
  // A file too large to hold whole (sparse here) is skipped with a note.
  ASSERT_EQ(truncate(At("a.txt").c_str(), (1ll << 30) + 1), 0);
  EXPECT_EQ(Body(Grep("--no-track -c a a.txt ab.txt")),
            "ab.txt:1\ngrep: a.txt: larger than 1024 MB, skipped\n");
}

}  // namespace
