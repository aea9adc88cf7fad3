// Loading stores from disk and the watcher's passes, on generated trees:
//   small     100,000 files of 200-2,000 bytes in 1,000 folders
//   archived  2,000 files of 500-1,500 bytes, each with a mirror copy and 20
//             archived versions
// bench/load_vs_git.sh runs `git add -A` and `git status` on the same trees
// and this program beside them; the trees then live in the folder given with
// --trees=<folder> (generated there before any benchmark runs when missing,
// kept afterwards). Without it they are generated in a temporary folder and
// removed at the end.
//
// BM_LoadMemory reports the growth of the process's peak resident memory
// during one load against the bytes the loaded store holds (working bytes
// plus every history record, counted once per record even where records and
// working bytes share one buffer), the heap the store keeps (and per file,
// beyond its working bytes), and the resident growth once free heap pages
// went back to the system; run it alone in a fresh process for a clean peak
// (the script does).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <sys/stat.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "vcstore/loader.h"
#include "vcstore/mirror.h"
#include "vcstore/store.h"
#include "vcstore/watcher.h"

namespace {

std::string g_trees;        // folder holding the trees
bool g_removeTrees = false;  // a temporary folder of our own

// Deterministic text of the given size.
std::string Text(std::size_t seed, std::size_t size) {
  static const std::string words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ";
  std::string text = "item ";
  text += std::to_string(seed) + "\n";
  std::size_t at = seed % words.size();
  while (text.size() < size) {
    text += words[at];
    at = (at + 1) % words.size();
    if (text.size() % 64 == 0) text += '\n';
  }
  text.resize(size);
  return text;
}

std::string SmallRoot() { return g_trees + "/small/work"; }
std::string SmallData() { return g_trees + "/small/data"; }
std::string ArchivedRoot() { return g_trees + "/archived/work"; }
std::string ArchivedData() { return g_trees + "/archived/data"; }

void Put(const std::string& path, const std::string& bytes) {
  MakeDirectories(ParentPath(path));
  WriteFileBytes(path, bytes);
}

void GenerateSmall() {
  const std::string done = g_trees + "/small/.complete";
  if (PathExists(done)) return;
  std::size_t n = 0;
  for (int d = 0; d < 40; ++d) {
    for (int s = 0; s < 25; ++s) {
      const std::string folder = SmallRoot() + "/d" + std::to_string(d) + "/s" + std::to_string(s);
      MakeDirectories(folder);
      for (int f = 0; f < 100; ++f, ++n) {
        WriteFileBytes(folder + "/f" + std::to_string(f) + ".txt", Text(n, 200 + (n * 7919) % 1801));
      }
    }
  }
  WriteFileBytes(done, "");
}

void GenerateArchived() {
  const std::string done = g_trees + "/archived/.complete";
  if (PathExists(done)) return;
  SetDataRootOverride(ArchivedData());
  VcStore layout("bench");
  layout.setDiskRoot(ArchivedRoot());
  std::size_t n = 0;
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 100; ++f, ++n) {
      std::string rel = "d";
      rel += std::to_string(d) + "/f" + std::to_string(f) + ".txt";
      const std::string archiveDir = ArchiveDirFor(layout, rel);
      for (int v = 1; v <= 20; ++v) {
        Put(JoinPath(archiveDir, BaseName(rel) + ".xx" + std::to_string(v)), Text(n * 31 + v, 500 + (n * 13 + v) % 1001));
      }
      const std::string current = Text(n * 31 + 21, 500 + (n * 13 + 21) % 1001);
      Put(MirrorPathFor(layout, rel), current);
      Put(JoinPath(ArchivedRoot(), rel), current);
    }
  }
  SetDataRootOverride("");
  WriteFileBytes(done, "");
}

VcPolicy Unwatched() {
  VcPolicy policy;
  policy.watch = false;
  return policy;
}

// As a resident loads an enrolled folder: made, registered, its load
// recorded for the next load.
std::unique_ptr<VcStore> Load(const std::string& root, const std::string& data) {
  SetDataRootOverride(data);
  std::unique_ptr<VcStore> store = CreateVcStore(root, Unwatched(), "bench");
  if (store) RecordAfterLoad(*store);
  return store;
}

void Report(benchmark::State& state, const VcStore& store) {
  state.counters["files"] = static_cast<double>(store.ingest.filesIngested);
  state.counters["held_MB"] = static_cast<double>(store.ingest.currentBytes + store.ingest.historyBytes) / 1e6;
}

// kB figures of /proc/self/status ("VmRSS", "VmHWM").
double StatusKb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1);
  }
  return 0;
}

// Bytes the allocator hands out right now, whatever its arenas keep besides.
double HeapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

void BM_LoadMemory(benchmark::State& state) {
  for (auto _ : state) {
    const double heapBefore = HeapInUse();
    const double before = StatusKb("VmRSS");
    auto store = Load(SmallRoot(), SmallData());
    const double peak = StatusKb("VmHWM");
    const double after = StatusKb("VmRSS");
    const double held = static_cast<double>(store->ingest.currentBytes + store->ingest.historyBytes);
    Report(state, *store);
    state.counters["peak_growth_MB"] = (peak - before) * 1024 / 1e6;
    state.counters["resident_growth_MB"] = (after - before) * 1024 / 1e6;
    state.counters["heap_growth_MB"] = (HeapInUse() - heapBefore) / 1e6;
    state.counters["heap_per_file_B"] = (HeapInUse() - heapBefore - store->ingest.currentBytes) /
                                        static_cast<double>(std::max<std::uint64_t>(1, store->ingest.filesIngested));
    // What the resident keeps once its periodic trim gave the load's
    // scratch memory back.
    ::malloc_trim(0);
    state.counters["trimmed_growth_MB"] = (StatusKb("VmRSS") - before) * 1024 / 1e6;
    // Free bytes the arenas still hold after the trim: holes between kept
    // blocks, on pages a trim cannot give back.
    state.counters["free_kept_MB"] = static_cast<double>(::mallinfo2().fordblks) / 1e6;
    state.counters["peak_per_held"] = (peak - before) * 1024 / held;
  }
}
BENCHMARK(BM_LoadMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a folder takes: its bytes, and the blocks it takes on disk (every
// file, folder and link counted once however many names it has).
struct DiskUse {
  double bytes = 0;
  double blocks = 0;  // in bytes
  std::size_t files = 0;
};
DiskUse DiskUseOf(const std::string& folder) {
  DiskUse use;
  std::set<std::pair<dev_t, ino_t>> seen;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !seen.insert({info.st_dev, info.st_ino}).second) continue;
    use.bytes += static_cast<double>(info.st_size);
    use.blocks += static_cast<double>(info.st_blocks) * 512;
    if (S_ISREG(info.st_mode)) ++use.files;
  }
  return use;
}

// The data root of the 100,000-file tree after its first load, against the
// working tree (bytes and blocks alike); then 1,000 of its files saved once
// and reverted once, and what each kind of version added on disk.
void BM_DataRootSize(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string data = g_trees + "/size/data";
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
    state.ResumeTiming();
    auto store = Load(SmallRoot(), data);
    state.PauseTiming();
    const DiskUse tree = DiskUseOf(SmallRoot());
    const DiskUse first = DiskUseOf(data);
    state.counters["tree_MB"] = tree.bytes / 1e6;
    state.counters["tree_disk_MB"] = tree.blocks / 1e6;
    state.counters["root_MB"] = first.bytes / 1e6;
    state.counters["root_disk_MB"] = first.blocks / 1e6;
    state.counters["root_per_tree_disk"] = first.blocks / tree.blocks;
    state.counters["root_disk_per_tree_bytes"] = first.blocks / tree.bytes;
    std::vector<mrw::File*> files;
    for (const std::string& path : store->ListPaths()) {
      if (files.size() == 1000) break;
      files.push_back(store->FindFile(path));
    }
    std::vector<std::string> originals;
    for (mrw::File* file : files) {
      originals.push_back(file->workingBytes.str());
      file->workingBytes = file->workingBytes.str() + "edited\n";
      store->CheckInFile(file, false);
    }
    const DiskUse edited = DiskUseOf(data);
    for (std::size_t i = 0; i < files.size(); ++i) {
      files[i]->workingBytes = originals[i];
      store->CheckInFile(files[i], false);
    }
    const DiskUse reverted = DiskUseOf(data);
    const double n = static_cast<double>(std::max<std::size_t>(1, files.size()));
    state.counters["edit_disk_KB"] = (edited.blocks - first.blocks) / n / 1e3;
    state.counters["revert_disk_KB"] = (reverted.blocks - edited.blocks) / n / 1e3;
    store.reset();
    std::filesystem::remove_all(data, ignored);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DataRootSize)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One timed load per iteration; `prepare` runs untimed before each, and the
// loaded store is dropped untimed after it.
void TimeLoads(benchmark::State& state, const std::string& root, const std::string& data,
               const std::function<void()>& prepare = nullptr) {
  for (auto _ : state) {
    if (prepare) {
      state.PauseTiming();
      prepare();
      state.ResumeTiming();
    }
    auto store = Load(root, data);
    state.PauseTiming();
    Report(state, *store);
    store.reset();
    state.ResumeTiming();
  }
}

// The first load of a tree: every file also gets its first mirror copy.
void BM_LoadFirst(benchmark::State& state) {
  TimeLoads(state, SmallRoot(), SmallData(), [] { std::filesystem::remove_all(SmallData()); });
}
BENCHMARK(BM_LoadFirst)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A later load: the mirror copies exist, only the tree is read.
void BM_Reload(benchmark::State& state) {
  Load(SmallRoot(), SmallData());  // makes sure the mirror copies exist
  TimeLoads(state, SmallRoot(), SmallData());
}
BENCHMARK(BM_Reload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A resident's restart as its first answer sees it: the store of the small
// tree made, loaded and watched (the watcher's first pass runs before the
// store is handed out), then one file looked up. The mirror copies exist.
void BM_RestartToFirstAnswer(benchmark::State& state) {
  Load(SmallRoot(), SmallData());  // makes sure the mirror copies exist
  VcPolicy watched;
  watched.watch = true;
  for (auto _ : state) {
    SetDataRootOverride(SmallData());
    auto store = CreateVcStore(SmallRoot(), watched, "bench");
    if (store) RecordAfterLoad(*store);
    {
      std::lock_guard<std::recursive_mutex> hold(store->lock);
      if (store->FindFile("d0/s0/f0.txt") == nullptr) state.SkipWithError("the first file is missing");
    }
    state.PauseTiming();
    Report(state, *store);
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RestartToFirstAnswer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadArchived(benchmark::State& state) { TimeLoads(state, ArchivedRoot(), ArchivedData()); }
BENCHMARK(BM_LoadArchived)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A loaded store of the small tree whose files were all read more than two
// seconds after their last change, as in a tree at rest.
VcStore& RestingStore() {
  static std::unique_ptr<VcStore> store = [] {
    auto loaded = Load(SmallRoot(), SmallData());
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    WatcherPass(*loaded, true);
    return loaded;
  }();
  return *store;
}

// A pass over a quiet tree: every file's status, no reads.
void BM_QuietPass(benchmark::State& state) {
  VcStore& store = RestingStore();
  for (auto _ : state) WatcherPass(store);
  state.counters["files"] = static_cast<double>(store.pathIndex.size());
}
BENCHMARK(BM_QuietPass)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// The full comparison a pass makes at least once a minute: every byte read.
void BM_FullComparisonPass(benchmark::State& state) {
  VcStore& store = RestingStore();
  for (auto _ : state) WatcherPass(store, true);
}
BENCHMARK(BM_FullComparisonPass)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--trees=", 0) == 0) g_trees = arg.substr(8);
  }
  if (g_trees.empty()) {
    char pattern[] = "/tmp/mw_bench_load_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) return 1;
    g_trees = made;
    g_removeTrees = true;
  }
  GenerateSmall();
  GenerateArchived();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SetDataRootOverride("");
  if (g_removeTrees) {
    std::error_code ignored;
    std::filesystem::remove_all(g_trees, ignored);
  }
  return 0;
}
