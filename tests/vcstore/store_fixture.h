// A store over a real working folder, with its data root (mirror, logs,
// checkouts.jsonl) in a second temporary folder; both are removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/bytes_digest.h"
#include "support/disk_io.h"
#include "support/event_hooks.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "tests/platform/temp_folder.h"
#include "vcstore/history.h"
#include "vcstore/mirror.h"
#include "vcstore/store.h"

// Records VersionHook, FileStateHook and LockGrantHook calls while it lives.
struct HookRecorder {
  std::vector<std::string> versions;  // "author path prev->next"
  std::vector<std::string> states;    // "author path deleted|restored prev->next"
  std::vector<std::string> grants;    // "holder path"
  HookRecorder() {
    InstallFileStateHook([this](const std::string& author, const std::string&, const std::string& path,
                                bool deleted, std::int32_t prev, std::int32_t next) {
      states.push_back(author + " " + path + (deleted ? " deleted " : " restored ") + std::to_string(prev) + "->" +
                       std::to_string(next));
    });
    InstallVersionHook([this](const std::string& author, const std::string& path, std::int32_t prev,
                              std::int32_t next) {
      versions.push_back(author + " " + path + " " + std::to_string(prev) + "->" + std::to_string(next));
    });
    InstallLockGrantHook([this](const std::string& holder, const std::string& path) {
      grants.push_back(holder + " " + path);
    });
  }
  ~HookRecorder() {
    InstallVersionHook(nullptr);
    InstallFileStateHook(nullptr);
    InstallLockGrantHook(nullptr);
  }
};

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    SetDataRootOverride(data_.path());
    store_ = std::make_unique<VcStore>("alice");
    store_->setDiskRoot(work_.path());
  }
  ~StoreTest() override {
    store_.reset();
    SetDataRootOverride("");
  }

  // The whole file, or "<missing>".
  static std::string Read(const std::string& path) {
    std::string bytes;
    return ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
  }
  std::string Work(const std::string& rel) const { return work_ / rel; }
  std::string Mirror(const std::string& rel) const { return MirrorPathFor(*store_, rel); }
  std::string Archive(const std::string& rel, int n) const {
    return JoinPath(ArchiveDirFor(*store_, rel), BaseName(rel) + ".xx" + std::to_string(n));
  }

  // Creates a versioned file and returns the store's node for it.
  mrw::File* Create(const std::string& path, const std::string& content) {
    mrw::File prototype;
    prototype.name = path;
    prototype.workingBytes = content;
    EXPECT_TRUE(store_->CreateVersionedFile(&prototype)) << store_->lastError;
    return store_->FindFile(path);
  }
  // New working bytes and a check-in.
  bool Save(mrw::File* file, const std::string& content, bool force = false) {
    file->workingBytes = content;
    return store_->CheckInFile(file, force);
  }

  // The history lines of one mirror folder, without their time stamps.
  std::vector<std::string> LogLines(const std::string& folderRel) const {
    std::string log = Read(JoinPath(folderRel.empty() ? MirrorBase(*store_) : JoinPath(MirrorBase(*store_), folderRel),
                                    DirectoryEvolutionLogName));
    std::vector<std::string> lines;
    for (const std::string& line : SplitLinesRaw(log)) {
      if (line.size() > 20) lines.push_back(line.substr(20));
    }
    return lines;
  }

  // The digest field a history line gives a version of these bytes.
  static std::string DigestOf(std::string_view bytes) { return "\t" + DigestFieldText(BytesDigest(bytes)); }

  static std::vector<std::uint32_t> Versions(const mrw::File& file) {
    std::vector<std::uint32_t> versions;
    for (const VersionRecord& record : file.history) versions.push_back(record.version);
    return versions;
  }

  testing_files::TempFolder data_;
  testing_files::TempFolder work_;
  std::unique_ptr<VcStore> store_;
};
