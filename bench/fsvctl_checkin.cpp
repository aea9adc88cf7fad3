// One agent save, the verb against git, in one run on one machine:
//  - BM_FsvctlCheckinLine: the command line "fsvctl:checkin <path>..."
//    carrying a changed 4 KiB file into a store of 10,000 files, through the
//    line router in-process (the lock, the identity switch, the dispatcher,
//    the verb frame, name resolution and the durable check-in with its
//    working-file and mirror writes); the resident's HTTP hop is not in it.
//  - BM_GitCommitAll: `git commit -qa` of the same change to the same file in
//    a git repository of the same tree.
// The per-save ratio is the second mean over the first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/store_of_10k.h"
#include "fscommands/fs_install.h"
#include "interpreter/console.h"
#include "interpreter/line_router.h"
#include "platform/process.h"

namespace {

using namespace tree10k;

constexpr int kWhich = 4321;
constexpr int kSaves = 200;

std::string CheckinLine(long revision) {
  return "fsvctl:checkin <path>" + RelativePath(kWhich) + "</path><content><![CDATA[" + Content(kWhich, revision) +
         "]]></content>";
}

void BM_FsvctlCheckinLine(benchmark::State& state) {
  StoreOf10k fixture;
  InstallFileFamilies();
  Console console(&fixture.store());
  const std::string expected = "OK: checked in " + RelativePath(kWhich) + " v";
  long revision = 0;
  for (auto _ : state) {
    const std::string reply = LineRouter(console, "bench", CheckinLine(++revision));
    if (reply.compare(0, expected.size(), expected) != 0) {
      state.SkipWithError(reply.c_str());
      break;
    }
  }
}
BENCHMARK(BM_FsvctlCheckinLine)->Iterations(kSaves)->Unit(benchmark::kMicrosecond)->UseRealTime();

bool Git(const std::vector<std::string>& args, const std::string& repo, std::string* output = nullptr) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  const platform::CapturedRun run = platform::RunAndCapture(argv, repo, std::chrono::minutes(5));
  if (output != nullptr) *output = run.output;
  return !run.launchFailed && !run.timedOut && run.exitCode == 0;
}

void BM_GitCommitAll(benchmark::State& state) {
  TempBase base;
  const std::string repo = base.path() + "/git";
  WriteTree(repo);
  std::string output;
  if (!Git({"init", "-q", "."}, repo, &output) || !Git({"config", "user.email", "bench@example.invalid"}, repo) ||
      !Git({"config", "user.name", "bench"}, repo) || !Git({"config", "commit.gpgsign", "false"}, repo) ||
      !Git({"add", "-A"}, repo, &output) || !Git({"commit", "-q", "-m", "10,000 files"}, repo, &output)) {
    state.SkipWithError(("git set-up failed: " + output).c_str());
    return;
  }
  const std::string target = JoinPath(repo, RelativePath(kWhich));
  long revision = 0;
  for (auto _ : state) {
    WriteFileBytes(target, Content(kWhich, ++revision));
    if (!Git({"commit", "-qa", "-m", "save"}, repo, &output)) {
      state.SkipWithError(("git commit failed: " + output).c_str());
      break;
    }
  }
}
BENCHMARK(BM_GitCommitAll)->Iterations(kSaves)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
