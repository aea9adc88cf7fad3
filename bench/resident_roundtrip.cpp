// The cost of the resident road measured in-process: one GET /health probe
// and one forwarded command line (POST /console/exec through a bridge that
// answers at once), each a fresh loopback connection as the client makes
// them. With "--serve PORT" the program instead runs a resident server with
// that bridge until SIGINT/SIGTERM, for load tools (bench/http_bench.sh).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "cli/resident_client.h"
#include "platform/net.h"
#include "platform/signals.h"
#include "support/interpreter_bridge.h"
#include "server/server.h"
#include "support/resident_record.h"
#include "support/roots.h"

namespace {

void InstallFastBridge() {
  InstallInterpreterBridge([](const std::string&, const std::string& line) { return "OK " + line; });
}

std::uint16_t ServeOnFreePort() {
  static std::uint16_t port = [] {
    platform::Socket probe = platform::BindListener(0, nullptr);
    std::uint16_t chosen = platform::LocalPort(probe);
    probe.Close();
    InstallFastBridge();
    // This process is the resident its own lines go to, on the listeners
    // it holds.
    const PortReservation reservation = ReserveServerPort(chosen);
    WriteResidentRecord(chosen, reservation.listeners);
    (void)ListenOnReservedPort(chosen);
    StartServer(chosen);
    while (ProbeResident(chosen) != kProbeSameVersion) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return chosen;
  }();
  return port;
}

void BM_HealthProbe(benchmark::State& state) {
  std::uint16_t port = ServeOnFreePort();
  for (auto _ : state) benchmark::DoNotOptimize(ProbeResident(port));
}
BENCHMARK(BM_HealthProbe)->UseRealTime();

void BM_ForwardLine(benchmark::State& state) {
  std::uint16_t port = ServeOnFreePort();
  CallerInfo caller{"/home/user/project", true};
  ExecAnswer answer;
  for (auto _ : state) benchmark::DoNotOptimize(ExecOnResident(port, "fs:cat src/x.cpp", caller, answer));
}
BENCHMARK(BM_ForwardLine)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) {
    char pattern[] = "/tmp/mw_bench_XXXXXX";
    const char* root = mkdtemp(pattern);
    if (root) SetDataRootOverride(root);
    platform::InstallShutdownSignals();
    InstallFastBridge();
    StartServer(static_cast<std::uint32_t>(std::atoi(argv[2])));
    platform::WaitForShutdown();
    if (root) std::system((std::string("rm -rf '") + root + "'").c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
