// A console over a primary store rooted at "fs" under a fresh temporary data
// root, with the script engine installed; everything is put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "interpreter/console.h"
#include "interpreter/script_services.h"
#include "script/script_install.h"
#include "script/turn_ring.h"
#include "support/disk_io.h"
#include "support/roots.h"
#include "support/text.h"
#include "tests/platform/temp_folder.h"
#include "vcstore/store.h"

class TurnFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dataRoot_.path().empty());
    SetDataRootOverride(dataRoot_.path());
    primary_ = std::make_unique<VcStore>("cli");
    primary_->setRelativePath("fs");
    ASSERT_TRUE(MakeDirectories(primary_->GetDiskRoot()));
    console_ = std::make_unique<Console>(primary_.get());
    InstallScriptEngine();
  }
  void TearDown() override {
    console_.reset();
    primary_.reset();
    InstallScriptServices(ScriptServices{});
    SetDataRootOverride("");
  }

  Console& console() { return *console_; }
  const std::string& dataRoot() const { return dataRoot_.path(); }
  std::string storeRoot() const { return dataRoot_.path() + "/fs"; }

  // The lines of a file, split on LF (the last, after the final LF, dropped).
  static std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines = SplitLinesRaw(ReadTextFile(path));
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  static unsigned ModeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
  }

 private:
  testing_files::TempFolder dataRoot_;
  std::unique_ptr<VcStore> primary_;
  std::unique_ptr<Console> console_;
};
