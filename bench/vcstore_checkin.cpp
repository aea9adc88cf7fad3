// Check-in of a changed 4 KiB file into a store of 10,000 files, the durable
// working-file and mirror writes included (temporary file, fsync, rename,
// fsync of the folders), as an agent's save costs it. bench/git_checkin.sh
// measures `git add f && git commit -q` of the same change on the same tree
// and runs this benchmark beside it.
//
// The store is filled the way a load leaves it: every file in the working
// tree and in the mirror, one version each in RAM.
#include <benchmark/benchmark.h>

#include "bench/store_of_10k.h"

namespace {

using namespace tree10k;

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
