// What a long history costs a resident:
//   BM_LoadBigFileHistory  resident memory after loading one 200 MB file
//                          with 64 archived versions (the load keeps older
//                          versions in RAM only within its byte budget:
//                          64 MiB per file by default)
//   BM_OutsideEditsOfBigFile/<0|1>
//                          resident memory after 25 outside edits of a 20 MB
//                          file (0: default budget; 1: everything held)
//   BM_CheckIn/<versions>  one check-in of a small file whose chain holds
//                          that many versions (1 for a new file, 6,000 for a
//                          long one), the durable writes included
// The data lives in a temporary folder under /tmp, removed at the end. The
// big file's archived versions are hard links of one sparse file, so the
// load reads 13 GB of history while the disk holds almost nothing. Run each
// benchmark alone for a clean memory figure:
//   build/bench/bench_vcstore_archives --benchmark_filter=BM_LoadBigFileHistory
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "bench/store_of_10k.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "vcstore/history.h"
#include "vcstore/loader.h"
#include "vcstore/mirror.h"
#include "vcstore/outside_edits.h"
#include "vcstore/store.h"

namespace {

using tree10k::TempBase;

// "VmRSS" or "VmHWM" of this process, in bytes.
double StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) * 1024.0;
  }
  return 0;
}

// A file of `size` bytes that holds almost no disk: a first line, then a hole.
bool SparseFile(const std::string& path, const std::string& firstLine, std::uint64_t size) {
  if (!MakeDirectories(ParentPath(path)) || !WriteFileBytes(path, firstLine)) return false;
  return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

VcPolicy Unwatched() {
  VcPolicy policy;
  policy.watch = false;
  policy.maxRepoBytes = 0;  // no limit: the big file is admitted
  return policy;
}

void BM_LoadBigFileHistory(benchmark::State& state) {
  constexpr std::uint64_t kSize = 200ull << 20;
  constexpr int kArchived = 64;
  TempBase base;
  SetDataRootOverride(base.path() + "/data");
  const std::string root = base.path() + "/work";
  const std::string rel = "big.txt";
  {
    VcStore layout("bench");
    layout.setDiskRoot(root);
    if (!SparseFile(JoinPath(root, rel), "current\n", kSize) ||
        !SparseFile(MirrorPathFor(layout, rel), "current\n", kSize)) {
      state.SkipWithError("cannot write the big file");
      return;
    }
    const std::string archiveDir = ArchiveDirFor(layout, rel);
    const std::string first = JoinPath(archiveDir, rel + ".xx1");
    SparseFile(first, "archived\n", kSize);
    for (int n = 2; n <= kArchived; ++n) {
      if (::link(first.c_str(), JoinPath(archiveDir, rel + ".xx" + std::to_string(n)).c_str()) != 0) {
        state.SkipWithError("cannot link the archived copies");
        return;
      }
    }
  }
  const double before = StatusBytes("VmRSS:");
  double after = 0;
  double peak = 0;
  std::size_t versions = 0;
  for (auto _ : state) {
    std::unique_ptr<VcStore> store = CreateVcStore(root, Unwatched(), "bench");
    malloc_trim(0);
    after = StatusBytes("VmRSS:");
    peak = StatusBytes("VmHWM:");
    const mrw::File* file = store == nullptr ? nullptr : store->FindFile(rel);
    if (file == nullptr) {
      state.SkipWithError("the big file was not loaded");
      break;
    }
    versions = file->history.size();
  }
  state.counters["versions"] = static_cast<double>(versions);
  state.counters["rss_before_MB"] = before / 1e6;
  state.counters["rss_after_load_MB"] = after / 1e6;
  state.counters["rss_peak_MB"] = peak / 1e6;
  SetDataRootOverride("");
}
BENCHMARK(BM_LoadBigFileHistory)->Iterations(1)->Unit(benchmark::kMillisecond);

// 25 outside edits of a 20 MB file folded in while the store runs, the way
// the watcher records them. Arg 0: the default history budget (64 MiB per
// file); arg 1: a budget that holds everything, as before runs kept one.
void BM_OutsideEditsOfBigFile(benchmark::State& state) {
  constexpr std::uint64_t kSize = 20ull << 20;
  constexpr int kEdits = 25;
  TempBase base;
  SetDataRootOverride(base.path() + "/data");
  if (state.range(0) == 1) {
    MakeDirectories(ParentPath(MainConfigPath()));
    WriteFileBytes(MainConfigPath(), "vc.historyramperfile = 1024g\nvc.historyram = 1024g\n");
  }
  const std::string root = base.path() + "/work";
  const std::string rel = "big.txt";
  std::string bytes(kSize, 'x');
  MakeDirectories(root);
  WriteFileBytes(JoinPath(root, rel), bytes);
  double after = 0;
  for (auto _ : state) {
    std::unique_ptr<VcStore> store = CreateVcStore(root, Unwatched(), "bench");
    mrw::File* file = store == nullptr ? nullptr : store->FindFile(rel);
    if (file == nullptr) {
      state.SkipWithError("the big file was not loaded");
      break;
    }
    for (int edit = 1; edit <= kEdits; ++edit) {
      bytes.replace(0, 8, std::to_string(10000000 + edit));
      std::lock_guard<std::recursive_mutex> hold(store->lock);
      if (!RecordOutsideChange(*store, *file, bytes)) {
        state.SkipWithError(store->lastError.c_str());
        break;
      }
    }
    malloc_trim(0);
    after = StatusBytes("VmRSS:");
  }
  state.counters["rss_after_edits_MB"] = after / 1e6;
  SetDataRootOverride("");
}
BENCHMARK(BM_OutsideEditsOfBigFile)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// A store whose "chain.txt" has `versions` versions, laid out the way the
// store writes them (archived copies, mirror copy, history lines), loaded.
struct ChainFixture {
  TempBase base;
  std::unique_ptr<VcStore> store;
  explicit ChainFixture(int versions) {
    SetDataRootOverride(base.path() + "/data");
    const std::string root = base.path() + "/work";
    const std::string rel = "chain.txt";
    VcStore layout("bench");
    layout.setDiskRoot(root);
    const std::string archiveDir = ArchiveDirFor(layout, rel);
    MakeDirectories(archiveDir);
    std::string lines;
    std::string index;
    DateTimeField when{2026, 1, 1, 12, 0, 0};
    for (int v = 1; v <= versions; ++v) {
      const std::string bytes = "version " + std::to_string(v) + "\n";
      if (v < versions) {
        WriteFileBytes(JoinPath(archiveDir, rel + ".xx" + std::to_string(v)), bytes);
        index += std::to_string(v) + " " + std::to_string(bytes.size()) + "\n";
      } else {
        WriteFileBytes(MirrorPathFor(layout, rel), bytes);
        MakeDirectories(root);
        WriteFileBytes(JoinPath(root, rel), bytes);
      }
      lines += FormatHistoryLine(rel, v == 1 ? "create" : "modify", "bench", static_cast<std::uint32_t>(v), when);
    }
    WriteFileBytes(JoinPath(archiveDir, kArchiveIndexName), index);
    WriteFileBytes(JoinPath(ParentPath(MirrorPathFor(layout, rel)), DirectoryEvolutionLogName), lines);
    store = CreateVcStore(root, Unwatched(), "bench");
  }
  ~ChainFixture() {
    store.reset();
    SetDataRootOverride("");
  }
};

void BM_CheckIn(benchmark::State& state) {
  ChainFixture fixture(static_cast<int>(state.range(0)));
  mrw::File* file = fixture.store->FindFile("chain.txt");
  if (file == nullptr) {
    state.SkipWithError("chain not loaded");
    return;
  }
  long revision = 0;
  auto save = [&] {
    file->workingBytes = "saved " + std::to_string(++revision) + "\n";
    return fixture.store->CheckInFile(file, false);
  };
  save();  // the first save of a loaded file finds its next archive number
  for (auto _ : state) {
    if (!save()) {
      state.SkipWithError(fixture.store->lastError.c_str());
      break;
    }
  }
  state.counters["versions"] = static_cast<double>(file->versionNumber);
}
BENCHMARK(BM_CheckIn)->Arg(1)->Arg(6000)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
