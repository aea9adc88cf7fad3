// A file of 10 versions moved back and forth between two names, each move
// durable (the working file renamed, the history lines of both names
// written), as `fs:move a.txt b.txt` and back costs the store. A move writes
// no copy: the counter "copies" is the number of copies of versions in the
// mirror after all the moves, which stays the number of versions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/disk_io.h"
#include "support/roots.h"
#include "support/text.h"
#include "tests/platform/temp_folder.h"
#include "vcstore/mirror.h"
#include "vcstore/node.h"
#include "vcstore/store.h"

namespace {

namespace fs = std::filesystem;

std::size_t CopiesIn(const std::string& mirror) {
  std::size_t copies = 0;
  for (const auto& entry : fs::recursive_directory_iterator(mirror)) {
    const std::string name = entry.path().filename();
    if (entry.is_regular_file() && name != DirectoryEvolutionLogName && !HasSuffix(name, ".tmp$")) ++copies;
  }
  return copies;
}

void BM_MoveBackAndForth(benchmark::State& state) {
  testing_files::TempFolder data;
  testing_files::TempFolder work;
  SetDataRootOverride(data.path());
  VcStore store("bench");
  store.setDiskRoot(work.path());
  auto prototype = std::make_unique<mrw::File>();
  prototype->name = "a.txt";
  prototype->workingBytes = "v1";
  store.CreateVersionedFile(prototype.get());
  mrw::File* file = store.FindFile("a.txt");
  for (int v = 2; v <= 10; ++v) {
    file->workingBytes = "v" + std::to_string(v);
    store.CheckInFile(file, false);
  }
  bool there = false;
  double slowestMs = 0;
  for (auto _ : state) {
    const std::string from = there ? "b.txt" : "a.txt";
    const std::string to = there ? "a.txt" : "b.txt";
    const auto start = std::chrono::steady_clock::now();
    if (!store.MoveVersionedFile(store.FindFile(from), to)) {
      state.SkipWithError(store.lastError.c_str());
      break;
    }
    slowestMs = std::max(slowestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    there = !there;
  }
  state.counters["slowest_ms"] = slowestMs;
  state.counters["copies"] = static_cast<double>(CopiesIn(MirrorBase(store)));
  SetDataRootOverride("");
}
// 50 moves, as the store's no-loss figure asks; each iteration is one move.
BENCHMARK(BM_MoveBackAndForth)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
