// A console over a primary store (author "cli", root "fs" under a temporary
// data root) with the file families installed; lines go through the line
// router as a door would send them. Enrolled stores get folders of their own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "fscommands/fs_install.h"
#include "interpreter/console.h"
#include "interpreter/family_table.h"
#include "interpreter/line_router.h"
#include "support/caller_context.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "tests/platform/temp_folder.h"
#include "vcstore/store.h"

class FsFixture : public ::testing::Test {
 protected:
  FsFixture() {
    SetDataRootOverride(data_.path());
    InstallFileFamilies();
    primary_ = std::make_unique<VcStore>("cli");
    primary_->setRelativePath("fs");
    console_ = std::make_unique<Console>(primary_.get());
  }
  ~FsFixture() override {
    console_.reset();
    primary_.reset();
    InstallFamilyHandler(VerbFamily::Fs, nullptr);
    InstallFamilyHandler(VerbFamily::Fsvctl, nullptr);
    SetDataRootOverride("");
  }

  // One command line from the caller, through the resident's door.
  std::string Run(const std::string& line, const std::string& caller = "cli") {
    return LineRouter(*console_, caller, line);
  }
  // A line run by another seat: the store's author is the seat that takes
  // locks and stamps versions (what fssys:author sets).
  std::string As(const std::string& seat, const std::string& line, VcStore* store = nullptr) {
    VcStore& target = store != nullptr ? *store : *primary_;
    {
      std::lock_guard<std::recursive_mutex> hold(target.lock);
      target.author = seat;
    }
    return Run(line, seat);
  }

  // A versioned file made the way fsmk:file makes one.
  void Create(const std::string& path, const std::string& content, VcStore* store = nullptr) {
    mrw::File prototype;
    prototype.name = path;
    prototype.workingBytes = content;
    VcStore& target = store != nullptr ? *store : *primary_;
    ASSERT_TRUE(target.CreateVersionedFile(&prototype)) << target.lastError;
  }

  // An enrolled store over a new folder under the temporary data root's
  // sibling; `active` makes it the console's active store.
  VcStore& Enroll(const std::string& root, bool active = false) {
    MakeDirectories(root);
    auto* store = new VcStore("cli");
    store->setDiskRoot(root);
    console_->enrolledStores.push_back(MakeConsoleOwned(store));
    if (active) console_->activeStore = store;
    return *store;
  }

  // The bytes of a file on disk, or "<missing>".
  static std::string Disk(const std::string& path) {
    std::string bytes;
    return ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
  }
  std::string PrimaryDisk(const std::string& rel) const { return Disk(JoinPath(primary_->GetDiskRoot(), rel)); }

  static std::string Checkin(const std::string& path, const std::string& content) {
    return "fsvctl:checkin <path>" + path + "</path><content><![CDATA[" + content + "]]></content>";
  }

  testing_files::TempFolder data_;
  testing_files::TempFolder work_;  // enrolled roots live here
  std::unique_ptr<VcStore> primary_;
  std::unique_ptr<Console> console_;
};
