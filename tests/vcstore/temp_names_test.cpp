// A file the user named like a temp file ("<name>.tmp$") beside a versioned
// file survives every verb that writes that file, and no verb leaves a temp
// file of its own behind.
#include <filesystem>
#include <functional>

#include "tests/vcstore/store_fixture.h"

namespace {

using TempNames = StoreTest;

TEST_F(TempNames, AUsersTmpSiblingSurvivesEveryWritingVerb) {
  struct Row {
    const char* verb;
    std::function<bool(mrw::File*)> run;
    const char* working;  // the working bytes after the verb
  };
  const Row rows[] = {
      {"check-in", [this](mrw::File* f) { return Save(f, "two"); }, "two"},
      {"restore", [this](mrw::File* f) { return store_->TombstoneFile(f) && store_->UndeleteFile(f); }, "one"},
      {"revert",
       [this](mrw::File* f) {
         f->workingBytes = "unrecorded";
         return store_->RestoreWorkingCopy(f);
       },
       "one"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.verb);
    const std::string name = "e" + std::to_string(++n) + ".txt";
    mrw::File* file = Create(name, "one");
    ASSERT_NE(file, nullptr);
    const std::string sibling = Work(name) + ".tmp$";
    ASSERT_TRUE(WriteFileBytes(sibling, "mine"));
    ASSERT_TRUE(row.run(file)) << store_->lastError;
    EXPECT_EQ(Read(sibling), "mine");
    EXPECT_EQ(Read(Work(name)), row.working);
    for (const std::string& folder : {std::string(work_.path()), ParentPath(Mirror(name))}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string base = entry.path().filename().string();
        EXPECT_FALSE(base.starts_with(".") && base.ends_with(".tmp$")) << base;
      }
    }
  }
}

}  // namespace
