// The walk a load makes of a store's working tree, alone: ListVisibleTree,
// ListVisibleTreeWatching (a fresh watch set each round) and the load's own
// form of it, which also hands its files on in chunks of walk order to a
// thread that takes them as they come (WalkedChunks), over ROOT, ROUNDS
// times each, alternating. Prints the files and folders met and the
// median and best ms of each walk with the CPU ms its threads used (a busy
// machine moves the first far more than the second), and the load average. Not run by ctest.
// Usage: bench_tree_walk ROOT [ROUNDS]
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/inotify.h"
#include "vcstore/folder_walk.h"
#include "vcstore/tree_scan.h"

namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first;
}

// CPU time of every thread of the process, in ms.
double CpuMs() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct Timing {
  std::vector<double> wallMs;
  std::vector<double> cpuMs;
};

void Report(const char* name, Timing timing) {
  std::sort(timing.wallMs.begin(), timing.wallMs.end());
  std::sort(timing.cpuMs.begin(), timing.cpuMs.end());
  std::printf("%-10s median %.1f ms, best %.1f ms; CPU median %.1f ms\n", name, timing.wallMs[timing.wallMs.size() / 2],
              timing.wallMs.front(), timing.cpuMs[timing.cpuMs.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_tree_walk ROOT [ROUNDS]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
  Timing plain;
  Timing watching;
  Timing handedOn;
  std::size_t files = 0;
  std::size_t watched = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    double cpu = CpuMs();
    const TreeScan listed = ListVisibleTree(root);
    plain.wallMs.push_back(MsSince(start));
    plain.cpuMs.push_back(CpuMs() - cpu);
    files = listed.files.size();
    std::unique_ptr<platform::FolderChanges> watch = platform::FolderChanges::Open();
    if (!watch) {
      std::fprintf(stderr, "no inotify instance\n");
      return 1;
    }
    start = std::chrono::steady_clock::now();
    cpu = CpuMs();
    const TreeScan scan = ListVisibleTreeWatching(root, *watch);
    watching.wallMs.push_back(MsSince(start));
    watching.cpuMs.push_back(CpuMs() - cpu);
    watched = scan.rootWatched ? 1 : 0;

    // As the load walks: chunks of the load's size taken by a reader.
    watch = platform::FolderChanges::Open();
    if (!watch) return 1;
    start = std::chrono::steady_clock::now();
    cpu = CpuMs();
    {
      WalkedChunks chunks(256);
      std::size_t taken = 0;
      std::thread reader([&chunks, &taken] {
        std::size_t begin = 0;
        std::vector<std::string> paths;
        while (chunks.Next(begin, paths)) taken += paths.size();
      });
      const TreeScan handed =
          ListVisibleTreeWatching(root, *watch, [&chunks](const std::vector<ScannedFile>& some) { chunks.Add(some); });
      chunks.End();
      reader.join();
      if (taken != handed.files.size()) {
        std::fprintf(stderr, "%zu files handed on of %zu walked\n", taken, handed.files.size());
        return 1;
      }
      handedOn.wallMs.push_back(MsSince(start));
      handedOn.cpuMs.push_back(CpuMs() - cpu);
    }
  }
  std::printf("%zu files, root watched %zu, load %s\n", files, watched, LoadAverage().c_str());
  Report("plain", plain);
  Report("watching", watching);
  Report("handed on", handedOn);
  return 0;
}
