// The walk a load makes of a store's working tree, alone: ListVisibleTree
// and ListVisibleTreeWatching (a fresh watch set each round) over ROOT,
// ROUNDS times each, alternating. Prints the files and folders met and the
// median and best ms of each walk, and the load average. Not run by ctest.
// Usage: bench_tree_walk ROOT [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/inotify.h"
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

void Report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-9s median %.1f ms, best %.1f ms\n", name, ms[ms.size() / 2], ms.front());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_tree_walk ROOT [ROUNDS]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
  std::vector<double> plain;
  std::vector<double> watching;
  std::size_t files = 0;
  std::size_t watched = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    const TreeScan listed = ListVisibleTree(root);
    plain.push_back(MsSince(start));
    files = listed.files.size();
    std::unique_ptr<platform::FolderChanges> watch = platform::FolderChanges::Open();
    if (!watch) {
      std::fprintf(stderr, "no inotify instance\n");
      return 1;
    }
    start = std::chrono::steady_clock::now();
    const TreeScan scan = ListVisibleTreeWatching(root, *watch);
    watching.push_back(MsSince(start));
    watched = scan.rootWatched ? 1 : 0;
  }
  std::printf("%zu files, root watched %zu, load %s\n", files, watched, LoadAverage().c_str());
  Report("plain", plain);
  Report("watching", watching);
  return 0;
}
