#include <gtest/gtest.h>

#include <algorithm>

#include "support/roots.h"
#include "vcstore/policy.h"
#include "vcstore/store.h"

namespace {

TEST(Policy, BuiltInListsHaveTheirSizes) {
  EXPECT_EQ(DefaultExtensionList(1).size(), 107u);
  EXPECT_EQ(DefaultExtensionList(2).size(), 58u);
  EXPECT_TRUE(DefaultExtensionList(0).empty());
  EXPECT_TRUE(DefaultExtensionList(3).empty());
}

TEST(Policy, AdmissionByExtension) {
  VcPolicy none;
  none.extMode = 0;
  VcPolicy only;
  only.extMode = 1;
  only.exts = DefaultExtensionList(1);
  const VcPolicy allBut;  // the default
  struct Case {
    const VcPolicy* policy;
    const char* path;
    bool admitted;
  } cases[] = {
      {&none, "Makefile", true},           {&none, "x.exe", true},
      {&allBut, "README", true},           {&allBut, "pkg/archive.tar.gz", false},
      {&allBut, "Build/App.EXE", false},   {&allBut, "notes.d/readme", true},
      {&allBut, "dir\\x.exe", false},      {&only, "Main.CPP", true},
      {&only, ".gitignore", true},         {&only, "Makefile", false},
      {&only, "src/.hidden/readme", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PolicyAdmits(*c.policy, c.path), c.admitted) << c.path;
}

TEST(Policy, OneLineForm) {
  VcPolicy policy;
  EXPECT_EQ(FormatPolicy(policy), "scope=all ext=allbut:default watch=on max=209715200");
  policy.scope = 1;
  policy.extMode = 1;
  policy.exts = {".c", ".h"};
  policy.watch = false;
  policy.maxRepoBytes = 0;
  policy.cachewt = true;
  EXPECT_EQ(FormatPolicy(policy), "scope=edited ext=only:.c,.h watch=off max=0 mode=cachewt");
  policy.exts.clear();
  policy.cachewt = false;
  EXPECT_EQ(FormatPolicy(policy), "scope=edited ext=only: watch=off max=0");
  policy.extMode = 0;
  EXPECT_EQ(FormatPolicy(policy), "scope=edited ext=none watch=off max=0");
  // The built-in list in another order is printed entry by entry.
  policy.extMode = 1;
  policy.exts = DefaultExtensionList(1);
  std::swap(policy.exts[0], policy.exts[1]);
  EXPECT_EQ(FormatPolicy(policy).find("only:.cc,.c,.cpp,"), 17u);
}

TEST(Policy, MachineryNames) {
  for (const char* name : {"a/b.tmp$", "x.tombstone", "dir/.f.oldversions"}) EXPECT_TRUE(IsMachineryName(name)) << name;
  for (const char* name : {"x.tombstone.txt", "X.TOMBSTONE", "a.tmp", "tombstone"})
    EXPECT_FALSE(IsMachineryName(name)) << name;
}

TEST(Policy, SetPolicyReplacesTheWholePolicy) {
  VcStore store("cli");
  VcPolicy policy;
  policy.extMode = 1;
  policy.exts = {".md"};
  policy.watch = false;
  store.SetPolicy(policy);
  EXPECT_EQ(FormatPolicy(store.policy), "scope=all ext=only:.md watch=off max=209715200");
}

TEST(Policy, DiskRootFallsBackToTheDataRoot) {
  VcStore store("cli");
  EXPECT_EQ(store.GetDiskRoot(), "");
  SetDataRootOverride("/tmp/mw_root_a");
  store.setRelativePath("fs");
  EXPECT_EQ(store.GetDiskRoot(), "/tmp/mw_root_a/fs");
  SetDataRootOverride("/tmp/mw_root_b");
  EXPECT_EQ(store.DiskRootOf(), "/tmp/mw_root_b/fs");
  store.setDiskRoot("/srv/proj");
  EXPECT_EQ(store.GetDiskRoot(), "/srv/proj");
  SetDataRootOverride("");
}

}  // namespace
