// One agent save of a changed 4 KiB file into a tree of 10,000 files, the
// verb against git, in one run on one machine:
//  - BM_CheckinMwProcess: `mw --port P --conf C 'fsvctl:checkin <path>...'`
//    as a process, forwarded to a real resident whose primary store loaded
//    the tree (end to end, as an agent's save costs it);
//  - BM_CheckinForwarded: the same line sent to that resident by the
//    client's own call (the HTTP round trip and the resident's work, no
//    process start);
//  - BM_CheckinLineRouter: the line through the line router in-process (the
//    lock, the identity switch, the dispatcher, the verb frame, resolution
//    and the durable check-in with its working-file and mirror writes);
//  - BM_GitCommitAll: `git commit -qa` of the same change to the same file
//    in a git repository of the same tree.
// The per-save ratio of interest is BM_GitCommitAll over BM_CheckinMwProcess.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/store_of_10k.h"
#include "cli/resident_client.h"
#include "fscommands/fs_install.h"
#include "interpreter/console.h"
#include "interpreter/line_router.h"
#include "platform/net.h"
#include "platform/process.h"

namespace {

using namespace tree10k;

constexpr int kWhich = 4321;
constexpr int kSaves = 200;

std::string CheckinLine(long revision) {
  return "fsvctl:checkin <path>" + RelativePath(kWhich) + "</path><content><![CDATA[" + Content(kWhich, revision) +
         "]]></content>";
}

bool IsCheckedIn(const std::string& reply) {
  const std::string expected = "OK: checked in " + RelativePath(kWhich) + " v";
  return reply.compare(0, expected.size(), expected) == 0;
}

// A resident started by the real mw on a free port, over a data root whose
// primary store ("fs") holds the tree; stopped and removed at the end.
class ResidentOf10k {
 public:
  ResidentOf10k() : conf_(base_.path() + "/conf") {
    WriteTree(conf_ + "/fs");
    platform::Socket probe = platform::BindListener(0, nullptr);
    port_ = platform::LocalPort(probe);
    probe.Close();
    // The client's data root is the resident's: its record names the
    // resident every line goes to, and its token stops it.
    SetDataRootOverride(conf_);
    // Loading 10,000 files takes a while; wait for it past the client's own
    // patience.
    EnsureResident(port_, ResidentLaunch{MW_BINARY, conf_, ""}, std::cerr);
    for (int i = 0; i < 600 && ProbeResident(port_) != kProbeSameVersion; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    up_ = ProbeResident(port_) == kProbeSameVersion;
  }
  ~ResidentOf10k() {
    ShutdownResident(port_);
    SetDataRootOverride("");
  }
  bool up() const { return up_; }
  std::uint16_t port() const { return port_; }
  const std::string& conf() const { return conf_; }

 private:
  TempBase base_;
  std::string conf_;
  std::uint16_t port_ = 0;
  bool up_ = false;
};

ResidentOf10k* gResident = nullptr;
long gRevision = 0;  // shared by the two resident benchmarks: every save changes the file

// What mw printed for the line, run as a process against the resident.
std::string RunMw(const std::string& line) {
  const std::vector<std::string> argv{MW_BINARY, "--port", std::to_string(gResident->port()), "--conf",
                                      gResident->conf(), line};
  return platform::RunAndCapture(argv, std::string(), std::chrono::seconds(60)).output;
}

void BM_CheckinMwProcess(benchmark::State& state) {
  if (gResident == nullptr || !gResident->up()) return state.SkipWithError("no resident");
  for (auto _ : state) {
    const std::string output = RunMw(CheckinLine(++gRevision));
    if (!IsCheckedIn(output)) {
      state.SkipWithError(("mw: " + output).c_str());
      break;
    }
  }
}
BENCHMARK(BM_CheckinMwProcess)->Iterations(kSaves)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor of the road above: a read of a small file, so that the cost of
// starting mw and of its probe shows apart from the save.
void BM_CatMwProcess(benchmark::State& state) {
  if (gResident == nullptr || !gResident->up()) return state.SkipWithError("no resident");
  const std::string expected = Content(1, 0);
  for (auto _ : state) {
    const std::string output = RunMw("fs:cat " + RelativePath(1));
    if (output != expected) {
      state.SkipWithError(("mw: " + output).c_str());
      break;
    }
  }
}
BENCHMARK(BM_CatMwProcess)->Iterations(50)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CheckinForwarded(benchmark::State& state) {
  if (gResident == nullptr || !gResident->up()) return state.SkipWithError("no resident");
  const CallerInfo caller{gResident->conf(), false};
  ExecAnswer answer;
  for (auto _ : state) {
    if (ExecOnResident(gResident->port(), CheckinLine(++gRevision), caller, answer) != ExecOutcome::kAnswered ||
        !IsCheckedIn(answer.out)) {
      state.SkipWithError(("resident: " + answer.out + answer.err).c_str());
      break;
    }
  }
}
BENCHMARK(BM_CheckinForwarded)->Iterations(kSaves)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CheckinLineRouter(benchmark::State& state) {
  StoreOf10k fixture;
  Console console(&fixture.store());
  long revision = 0;
  for (auto _ : state) {
    const std::string reply = LineRouter(console, "bench", CheckinLine(++revision));
    if (!IsCheckedIn(reply)) {
      state.SkipWithError(reply.c_str());
      break;
    }
  }
}
BENCHMARK(BM_CheckinLineRouter)->Iterations(kSaves)->Unit(benchmark::kMicrosecond)->UseRealTime();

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

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  InstallFileFamilies();
  auto resident = std::make_unique<ResidentOf10k>();
  gResident = resident.get();
  benchmark::RunSpecifiedBenchmarks();
  gResident = nullptr;
  resident.reset();
  benchmark::Shutdown();
  return 0;
}
