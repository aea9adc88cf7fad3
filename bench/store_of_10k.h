// The tree every store benchmark saves into: 10,000 files of 4 KiB in 100
// folders of 100, each file's first line naming its revision, so the figures
// of the store, the verbs and git are taken on the same tree and the same
// change.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "vcstore/mirror.h"
#include "vcstore/store.h"

namespace tree10k {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr size_t kFileBytes = 4096;

// 4 KiB of text whose first line carries the revision.
inline std::string Content(int file, long revision) {
  std::string text = "revision ";
  text += std::to_string(revision);
  text += " of file ";
  text += std::to_string(file);
  text += '\n';
  while (text.size() < kFileBytes) text += "the quick brown fox jumps over the lazy dog 0123456789\n";
  text.resize(kFileBytes - 1);
  return text + "\n";
}

inline std::string RelativePath(int file) {
  std::string path = "d";
  path += std::to_string(file / kFilesPerFolder);
  path += "/f";
  path += std::to_string(file % kFilesPerFolder);
  path += ".txt";
  return path;
}

// Writes revision 0 of every file below the folder.
inline void WriteTree(const std::string& folder) {
  for (int i = 0; i < kFolders * kFilesPerFolder; ++i) {
    const std::string path = JoinPath(folder, RelativePath(i));
    MakeDirectories(ParentPath(path));
    WriteFileBytes(path, Content(i, 0));
  }
}

// A fresh folder under /tmp, removed with everything in it.
class TempBase {
 public:
  TempBase() {
    char pattern[] = "/tmp/mw_bench_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    path_ = made;
  }
  ~TempBase() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempBase(const TempBase&) = delete;
  TempBase& operator=(const TempBase&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A temporary data root with the store's working tree beside it; the store
// holds every file in the working tree and in the mirror, one version each
// in RAM, the way a load leaves it. Everything is removed with the fixture.
class StoreOf10k {
 public:
  StoreOf10k() {
    SetDataRootOverride(base_.path() + "/data");
    store_ = std::make_unique<VcStore>("bench");
    store_->setDiskRoot(base_.path() + "/work");
    for (int i = 0; i < kFolders * kFilesPerFolder; ++i) {
      const std::string rel = RelativePath(i);
      auto file = std::make_unique<mrw::File>();
      file->name = rel;
      file->workingBytes = Content(i, 0);
      const VersionStamp stamp = StampFile(*store_);
      file->versionNumber = 1;
      file->history.push_back(VersionRecord{1, stamp.author, stamp.dateTime, file->workingBytes, false});
      for (const std::string& path : {JoinPath(store_->GetDiskRoot(), rel), MirrorPathFor(*store_, rel)}) {
        MakeDirectories(ParentPath(path));
        WriteFileBytes(path, file->workingBytes.str());
      }
      store_->pathIndex.Put(std::move(file));
    }
  }
  ~StoreOf10k() {
    store_.reset();
    SetDataRootOverride("");
  }
  VcStore& store() { return *store_; }

 private:
  TempBase base_;
  std::unique_ptr<VcStore> store_;
};

}  // namespace tree10k
