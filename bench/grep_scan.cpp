// grep's matcher alone, in process: the files of a tree read into RAM once,
// then every file handed to the matcher for each pattern (the work of the
// RAM road without the file list, the output or the resident). Shows what
// the literal pre-filter saves per pattern, without the noise of processes.
//   bench_grep_scan [DIR] ['grep words' ...]
// DIR defaults to the mixed corpus of bench/grep/grep_at_scale.sh; the
// patterns default to that script's five. ROUNDS=5 rounds, medians.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fscommands/grep_matcher.h"
#include "fscommands/grep_options.h"
#include "support/disk_io.h"

namespace {

void ReadTree(const std::string& dir, std::vector<std::string>& files, std::size_t& bytes) {
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(handle)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(handle);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      ReadTree(path, files, bytes);
    } else if (S_ISREG(info.st_mode)) {
      std::string content;
      if (!ReadFileBytes(path, content)) continue;
      bytes += content.size();
      files.push_back(std::move(content));
    }
  }
}

double CpuMs() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp/mw-grep-scale/mixed17000";
  std::vector<std::string> patterns;
  for (int i = 2; i < argc; ++i) patterns.push_back(argv[i]);
  if (patterns.empty()) {
    patterns = {"-F -n pthread_mutex_timedlock", "-i -n o_nonblock", "-n memfd_create|posix_spawnp",
                "-n -w [A-Z]+_NONBLOCK", "-n zzqx_never"};
  }
  const int rounds = std::getenv("ROUNDS") != nullptr ? std::atoi(std::getenv("ROUNDS")) : 5;
  std::vector<std::string> files;
  std::size_t bytes = 0;
  ReadTree(dir, files, bytes);
  std::printf("%s: %zu files, %.1f MB; %d rounds, median CPU ms\n", dir.c_str(), files.size(), bytes / 1e6, rounds);
  for (const std::string& words : patterns) {
    const GrepParse parse = ParseGrepOptions(words);
    std::string error;
    auto matcher = GrepMatcher::Create(parse.options, error);
    if (matcher == nullptr) {
      std::printf("  %-36s %s\n", words.c_str(), error.c_str());
      continue;
    }
    std::vector<double> times;
    std::size_t lines = 0;
    std::vector<std::size_t> limited;
    for (int round = 0; round < rounds; ++round) {
      lines = 0;
      const double start = CpuMs();
      for (const std::string& file : files) {
        matcher->Begin(file.data(), file.size());
        std::size_t from = 0, begin = 0, end = 0, next = 0;
        while (from < file.size() && matcher->NextMatchingLine(from, begin, end, next, limited)) {
          ++lines;
          from = next;
        }
      }
      times.push_back(CpuMs() - start);
    }
    std::sort(times.begin(), times.end());
    std::printf("  %-36s %8.1f ms  %7zu lines  %.2f GB/s\n", words.c_str(), times[times.size() / 2], lines,
                bytes / 1e6 / std::max(times[times.size() / 2], 0.001));
  }
  return 0;
}
