// Loading the known-malware list: LoadSignatureDb (read, parse, build the
// digest set, swap it in) over a list of 1,000,000 digests.
// bench/sigscan_vs_tools.sh runs `sort -u | wc -l` on the same file beside
// this program and passes it with --list=<file>; without it a list of
// 1,000,000 generated digests (and a few repeats) is written to a temporary
// folder and removed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "scanner/signature_db.h"
#include "support/roots.h"

namespace {

std::string g_list;     // the list file read through the workspace's list path
std::string g_folder;   // the temporary data root

constexpr int kGenerated = 1000000;

void GenerateList(const std::string& file) {
  std::mt19937_64 random(47);
  std::ofstream out(file, std::ios::binary);
  static const char kHex[] = "0123456789abcdef";
  std::string line(65, '\n');
  for (int i = 0; i < kGenerated; ++i) {
    for (int part = 0; part < 4; ++part) {
      std::uint64_t bits = random();
      for (int nibble = 0; nibble < 16; ++nibble, bits >>= 4) line[part * 16 + nibble] = kHex[bits & 15];
    }
    out << line;
    if (i % 100000 == 0) out << line;  // a repeat counts once
  }
}

void BM_LoadSignatureDb(benchmark::State& state) {
  std::uint64_t count = 0;
  for (auto _ : state) count = LoadSignatureDb();
  state.counters["signatures"] = static_cast<double>(count);
}
BENCHMARK(BM_LoadSignatureDb)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--list=", 0) == 0) g_list = std::filesystem::absolute(arg.substr(7)).string();
  }
  char pattern[] = "/tmp/mw_bench_sigload_XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) return 1;
  g_folder = made;
  SetDataRootOverride(g_folder);
  std::filesystem::create_directories(SigsDir());
  if (g_list.empty()) {
    GenerateList(SignatureDbPath());
  } else {
    std::filesystem::create_symlink(g_list, SignatureDbPath());  // the loader follows a link
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SetDataRootOverride("");
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
  return 0;
}
