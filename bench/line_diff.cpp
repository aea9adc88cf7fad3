// The line diff on two 10,000-line files that differ in 100 scattered places
// (changed, inserted and removed lines), the shape of a day's edits to a
// large source file. `bench_line_diff --write-inputs DIR` writes the same two
// files as DIR/a.txt and DIR/b.txt, so bench/diff_vs_gnu.sh can time another
// tool on exactly these inputs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "vcstore/diff.h"

namespace {

constexpr int kLines = 10000;
constexpr int kChanges = 100;

struct Inputs {
  std::string first;
  std::string second;
};

// Code-like lines: mostly distinct statements, with the blank lines and
// closing braces that repeat through real files.
std::string LineText(int i, std::mt19937& rng) {
  switch (i % 12) {
    case 5: return "";
    case 11: return "}";
    case 0: return "void Step" + std::to_string(i) + "(State& state) {";
    default:
      return "  state.value_" + std::to_string(i) + " = Combine(state.value_" + std::to_string(rng() % kLines) +
             ", " + std::to_string(rng() % 1000) + ");";
  }
}

Inputs MakeInputs() {
  std::mt19937 rng(20240611);
  Inputs in;
  const int block = kLines / kChanges;  // one change somewhere in each block
  int changedLine = 0;
  for (int i = 0; i < kLines; ++i) {
    if (i % block == 0) changedLine = i + static_cast<int>(rng() % block);
    std::string line = LineText(i, rng);
    in.first += line + "\n";
    if (i != changedLine) {
      in.second += line + "\n";
      continue;
    }
    switch (i / block % 3) {
      case 0: in.second += line + " // edited\n"; break;         // changed
      case 1: in.second += line + "\n  Trace(state);\n"; break;  // inserted after
      default: break;                                             // removed
    }
  }
  return in;
}

void BM_RenderFileDiff10kLines100Changes(benchmark::State& state) {
  Inputs in = MakeInputs();
  for (auto _ : state) {
    std::string report = RenderFileDiff("a.txt", 1, in.first, "b.txt", 2, in.second);
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_RenderFileDiff10kLines100Changes)->Unit(benchmark::kMillisecond);

// The workstation's folded diff of a 5 MB file (56,000 lines) changed in
// one line: the trimmed ends must cost one pass, not a copy of every line.
void BM_FoldLineDiff5MbOneLine(benchmark::State& state) {
  std::string first;
  for (int i = 0; i < 56000; ++i) {
    std::string line = "line " + std::to_string(i) + " of the big file ";
    line.resize(89, '.');
    first += line + "\n";
  }
  std::string second = first;
  const std::size_t at = second.find("line 28000 ");
  second.replace(at, 89, "line 28000 CHANGED");
  for (auto _ : state) {
    FoldedDiff folded = FoldLineDiff(first, second, 3, 2000);
    benchmark::DoNotOptimize(folded);
  }
}
BENCHMARK(BM_FoldLineDiff5MbOneLine)->Unit(benchmark::kMillisecond);

bool WriteInputs(const std::string& dir) {
  Inputs in = MakeInputs();
  std::ofstream(dir + "/a.txt", std::ios::binary) << in.first;
  std::ofstream(dir + "/b.txt", std::ios::binary) << in.second;
  return std::ifstream(dir + "/b.txt").good();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-inputs") == 0) return WriteInputs(argv[2]) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
