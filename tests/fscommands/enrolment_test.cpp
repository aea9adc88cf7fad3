// Enrolment: the checks in their order, the store that becomes active, the
// line in the enrolled-directories file, the report, and a second enrolment
// of the same directory.
#include <sys/stat.h>

#include "interpreter/console.h"
#include "support/text.h"
#include "tests/fscommands/enrol_fixture.h"
#include "vcstore/store.h"

namespace {

class EnrolmentTest : public EnrolFixture {
 protected:
  std::string Enrol(const std::string& text, const std::string& flags = "") {
    return EnrollVersionControl(*console_, text, flags);
  }
};

TEST_F(EnrolmentTest, EnrolsWithTrailingFlagsAndReports) {
  const std::string root = Tree("my project", {{"a.txt", "alpha\n"}, {"src/b.cpp", "int b;\n"}, {"c.log", "log\n"}});
  const std::string reply = Run("enroll " + root + " scope=all Max=1MB");
  const std::string expectedPolicy = "scope=all ext=allbut:default watch=on max=1048576";
  EXPECT_TRUE(HasPrefix(reply, "OK: enrolled " + root +
                                   " \xe2\x80\x94 2 file(s) ingested (13B), watching for changes\n  policy: [" +
                                   expectedPolicy + "]\n  versioned data: 13B (current 13B + history 0B)"))
      << reply;
  EXPECT_NE(reply.find("\n  NOT source controlled: 1 file(s), 4B \xe2\x80\x94 excluded by the ext policy: .log x1"
                       "\n    - c.log"),
            std::string::npos)
      << reply;
  EXPECT_NE(reply.find("\n  listed in: " + DataVcDirsConfigPath()), std::string::npos);
  EXPECT_NE(reply.find("\n  bot access: run  Marrowin EnrollVersionControl " + root), std::string::npos);

  ASSERT_EQ(console_->enrolledStores.size(), 1u);
  VcStore* store = console_->enrolledStores[0].get();
  EXPECT_EQ(console_->activeStore, store);
  EXPECT_EQ(store->GetDiskRoot(), root);
  EXPECT_EQ(ListFile(), root + " :: " + expectedPolicy + "\n");
  EXPECT_EQ(Run("fs:cat src/b.cpp"), "int b;\n");  // the active store answers
}

TEST_F(EnrolmentTest, AnEditWithPlainFileWritesBecomesAVersionByExternal) {
  const std::string root = Tree("edited", {{"a.txt", "one\n"}});
  ASSERT_TRUE(HasPrefix(Enrol(root), "OK: enrolled "));
  ASSERT_TRUE(WriteFileBytes(root + "/a.txt", "two\n"));
  EXPECT_TRUE(Eventually([&] { return Run("fsvctl:log <path>a.txt</path>").find("  v2  external  ") != std::string::npos; }))
      << Run("fsvctl:log <path>a.txt</path>");
  EXPECT_EQ(Run("fsvctl:open <path>a.txt</path><version>1</version>"), "one\n");
}

TEST_F(EnrolmentTest, RefusalsLeaveNothingBehind) {
  const std::string root = Tree("plain", {{"a.txt", std::string(3000, 'x')}});
  const char* const help =
      "  flags: scope=all|edited  ext=none|only:<.e,..>|allbut:<.e,..>  watch=on|off  mode=cachewt  (bare only/allbut "
      "= the built-in default set; mode=cachewt = cache write-through no-version \xe2\x80\x94 enroll a whole drive, "
      "files cache on access, nothing versions)";
  EXPECT_EQ(Enrol(root + " max=-1"), std::string("ERROR: bad policy: max must be a size like 200mb / 1gb / 0 (got "
                                                 "'-1')\n") + help);
  EXPECT_EQ(Enrol(""), std::string("ERROR: usage  Marrowin EnrollVersionControl <directory> [flags]\n") + help);
  EXPECT_EQ(Enrol(root + "/nothing"), "ERROR: no such directory: " + root + "/nothing");
  EXPECT_EQ(Enrol(root + "/a.txt"), "ERROR: no such directory: " + root + "/a.txt");
  MakeDirectories(data_ / "inside");
  EXPECT_EQ(Enrol(data_.path()), "ERROR: refusing to enroll the tool's own .Marrowin home");
  EXPECT_EQ(Enrol(data_ / "inside"), "ERROR: refusing to enroll the tool's own .Marrowin home");
  EXPECT_TRUE(HasPrefix(Enrol(root, "max=2k"),
                        "ERROR: " + root + " is 0MB \xe2\x80\x94 over the max repo size 0MB.\n  Raise it for this repo:"));
  SetFreeMemory(4 * kGiB);
  EXPECT_EQ(Enrol(root),
            "ERROR: enrolling " + root + " in cached (RAM) VC needs ~0.0 GB of RAM but only 4.0 GB is free \xe2\x80\x94 "
            "the tree must be at least 4 GB\n  smaller than your free RAM. Free up memory, or enroll it as the "
            "non-cached\n  fallback (caches on access, writes through to disk, evicts under pressure):\n    Marrowin "
            "EnrollVersionControl " + root + " mode=cachewt");
  EXPECT_TRUE(console_->enrolledStores.empty());
  EXPECT_EQ(console_->activeStore, nullptr);
  EXPECT_EQ(ListFile(), "<missing>");

  // Tight but enough: enrolled with the headroom note.
  SetFreeMemory(6 * kGiB);
  const std::string reply = Enrol(root);
  EXPECT_NE(reply.find("\n  note: this leaves ~6.0 GB of RAM headroom"), std::string::npos) << reply;
}

TEST_F(EnrolmentTest, TheConfiguredDefaultMaximumApplies) {
  const std::string root = Tree("sized", {{"a.txt", std::string(4096, 'x')}});
  MakeDirectories(DataConfigDir());
  WriteFileBytes(MainConfigPath(), "# sizes\n; old\nVC.MaxRepoSize = 2KB\nvc.maxreposize=bad\n");
  EXPECT_TRUE(HasPrefix(Enrol(root), "ERROR: " + root + " is 0MB \xe2\x80\x94 over the max repo size 0MB."));
  EXPECT_TRUE(HasPrefix(Enrol(root, "max=0"), "OK: enrolled ")) << Enrol(root, "max=0");
}

TEST_F(EnrolmentTest, ASecondEnrolmentRetargetsOrChangesThePolicyInPlace) {
  const std::string one = Tree("one", {{"a.txt", "a\n"}, {"b.md", "b\n"}});
  const std::string two = Tree("two", {{"c.txt", "c\n"}});
  ASSERT_TRUE(HasPrefix(Enrol(one), "OK: enrolled "));
  ASSERT_TRUE(HasPrefix(Enrol(two), "OK: enrolled "));
  VcStore* first = console_->enrolledStores[0].get();

  EXPECT_EQ(Enrol(one), "OK: " + one + " is already enrolled \xe2\x80\x94 now the active directory");
  EXPECT_EQ(console_->activeStore, first);

  EXPECT_EQ(Enrol(one + " mode=cachewt"),
            "ERROR: " + one + " is already enrolled as versioned VC (mode=vc).\n  A directory uses one mode at a time "
            "and modes are not switched in place.\n  To change it: UNENROLL this directory (VC panel -> remove, or "
            "the unenroll\n  verb), then re-enroll with mode=cachewt.\n  (Tip: use different directories for "
            "cache-based vs versioned VC.)");

  console_->activeStore = nullptr;
  EXPECT_EQ(Enrol(one + " ext=only:txt"),
            "OK: " + one + " re-enrolled \xe2\x80\x94 policy now [scope=all ext=only:.txt watch=on max=209715200]; "
            "active directory\n  1 file(s) left VC under the new rules (mirror history kept)");
  EXPECT_EQ(console_->activeStore, first);
  EXPECT_EQ(console_->enrolledStores.size(), 2u);
  EXPECT_EQ(ListFile(), one + " :: scope=all ext=only:.txt watch=on max=209715200\n" + two +
                            " :: scope=all ext=allbut:default watch=on max=209715200\n");

  // A list that cannot be rewritten: the new policy holds for this process,
  // and the reply says the next start will not see it.
  RemoveFile(DataVcDirsConfigPath());
  MakeDirectories(DataVcDirsConfigPath());
  EXPECT_EQ(Enrol(one + " watch=off"),
            "OK: " + one + " re-enrolled \xe2\x80\x94 policy now [scope=all ext=only:.txt watch=off max=209715200]; "
            "active directory\n  WARNING: could not update " + DataVcDirsConfigPath());
  const std::string three = Tree("three", {{"d.txt", "d\n"}});
  EXPECT_NE(Enrol(three).find("\n  WARNING: could not update " + DataVcDirsConfigPath()), std::string::npos);
  EXPECT_EQ(console_->activeStore, console_->enrolledStores.back().get());
}

TEST_F(EnrolmentTest, CachedModeAdmitsEverythingAndDoesNotWatch) {
  const std::string root = Tree("cached", {{"a.bin", "x"}});
  const std::string reply = Enrol(root + " mode=cachewt");
  EXPECT_TRUE(HasPrefix(reply, "OK: cache write-through (no version) enrolled " + root + "\n  nothing ingested")) << reply;
  EXPECT_NE(reply.find("\n  policy: [scope=all ext=none watch=off max=0 mode=cachewt]"), std::string::npos) << reply;
  EXPECT_EQ(ListFile(), root + " :: scope=all ext=none watch=off max=0 mode=cachewt\n");
}

}  // namespace
