// Check-in of a changed 4 KiB file into a store of 10,000 files, the durable
// working-file and mirror writes included (temporary file, fsync, rename,
// fsync of the folders), as an agent's save costs it. bench/git_checkin.sh
// measures `git add f && git commit -q` of the same change on the same tree
// and runs this benchmark beside it.
//
// The store is filled the way a load leaves it: every file in the working
// tree and in the mirror, one version each in RAM.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "vcstore/mirror.h"
#include "vcstore/store.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr size_t kFileBytes = 4096;

// 4 KiB of text whose first line carries the revision.
std::string Content(int file, long revision) {
  std::string text = "revision ";
  text += std::to_string(revision);
  text += " of file ";
  text += std::to_string(file);
  text += '\n';
  while (text.size() < kFileBytes) text += "the quick brown fox jumps over the lazy dog 0123456789\n";
  text.resize(kFileBytes - 1);
  return text + "\n";
}

std::string RelativePath(int file) {
  std::string path = "d";
  path += std::to_string(file / kFilesPerFolder);
  path += "/f";
  path += std::to_string(file % kFilesPerFolder);
  path += ".txt";
  return path;
}

class StoreOf10k {
 public:
  StoreOf10k() {
    char pattern[] = "/tmp/mw_bench_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    base_ = made;
    SetDataRootOverride(base_ + "/data");
    store_ = std::make_unique<VcStore>("bench");
    store_->setDiskRoot(base_ + "/work");
    for (int i = 0; i < kFolders * kFilesPerFolder; ++i) {
      const std::string rel = RelativePath(i);
      auto file = std::make_unique<mrw::File>();
      file->name = rel;
      file->workingBytes = Content(i, 0);
      StampFile(*store_, *file);
      file->versionNumber = 1;
      file->history.push_back(VersionRecord{1, file->author, file->dateTime, file->workingBytes, false});
      for (const std::string& path : {JoinPath(store_->GetDiskRoot(), rel), MirrorPathFor(*store_, rel)}) {
        MakeDirectories(ParentPath(path));
        WriteFileBytes(path, file->workingBytes);
      }
      store_->pathIndex[rel] = std::move(file);
    }
  }
  ~StoreOf10k() {
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
    SetDataRootOverride("");
  }
  VcStore& store() { return *store_; }

 private:
  std::string base_;
  std::unique_ptr<VcStore> store_;
};

void BM_CheckInChangedFile(benchmark::State& state) {
  StoreOf10k fixture;
  const int which = 4321;
  mrw::File* file = fixture.store().FindFile(RelativePath(which));
  long revision = 0;
  for (auto _ : state) {
    file->workingBytes = Content(which, ++revision);
    if (!fixture.store().CheckInFile(file, false)) {
      state.SkipWithError(fixture.store().lastError.c_str());
      break;
    }
  }
  state.counters["versions"] = static_cast<double>(file->versionNumber);
}
// A fixed count of saves, the same as the git script makes by default.
BENCHMARK(BM_CheckInChangedFile)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
