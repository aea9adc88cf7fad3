// The floor under a restart of a store: what any restart of a store that
// serves every read and search from RAM must do, and nothing else. One
// thread walks the tree (as the loader's walk does), skipping names that
// begin with "." and following no link; then the files are read whole into
// memory on threads as the loader's (RunOnFileThreads: each opens and
// closes through a descriptor table of its own, the root too), each opened
// without following a link, sized by fstat and read, its bytes kept until
// the end in the memory the loader keeps them in (a filling per thread,
// carving them from slabs of huge pages). No status is recorded, no version chain, no index, no mirror.
// Prints one line: files, bytes, ms of the walk, of the reads and in all,
// and the resident set at the end. Not run by ctest.
// Usage: bench_restart_floor ROOT
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vcstore/shared_bytes.h"
#include "vcstore/shares.h"

namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Regular files below dir, depth first, as paths relative to the walk's root.
void Walk(int parent, const char* name, const std::string& rel, std::vector<std::string>& files) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string path = rel.empty() ? std::string(entry->d_name) : rel + "/" + entry->d_name;
    if (entry->d_type == DT_DIR) {
      folders.push_back(entry->d_name);
    } else if (entry->d_type == DT_REG) {
      files.push_back(std::move(path));
    }
  }
  for (const std::string& folder : folders) Walk(::dirfd(dir), folder.c_str(), rel.empty() ? folder : rel + "/" + folder, files);
  ::closedir(dir);
}

bool ReadWhole(int root, const std::string& path, SharedBytes::Filling& filling, SharedBytes& bytes) {
  const int fd = ::openat(root, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (ok) {
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    char* room = filling.Room(size, 0);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd, room + got, size - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes = filling.Finish(got);
  }
  ::close(fd);
  return ok;
}

long ResidentKb() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
  }
  std::fclose(f);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> files;
  Walk(AT_FDCWD, argv[1], std::string(), files);
  const double walkMs = MsSince(start);
  const int root = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto readStart = std::chrono::steady_clock::now();
  std::vector<SharedBytes> bytes(files.size());
  std::atomic<std::uint64_t> total{0};
  RunOnFileThreads(files.size(), 256, [&](ChunkTaker& chunks) {
    const int ownRoot = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    SharedBytes::Filling filling(SharedBytes::Filling::kInSlabs);
    std::uint64_t mine = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    while (chunks.Next(begin, end)) {
      for (std::size_t i = begin; i < end; ++i) {
        if (ReadWhole(ownRoot, files[i], filling, bytes[i])) mine += bytes[i].size();
      }
    }
    if (ownRoot >= 0) ::close(ownRoot);
    total += mine;
  });
  const double readMs = MsSince(readStart);
  std::printf("floor: %zu files, %llu bytes; walk %.1f ms, reads %.1f ms, in all %.1f ms; RSS %ld kB\n", files.size(),
              static_cast<unsigned long long>(total.load()), walkMs, readMs, MsSince(start), ResidentKb());
  ::close(root);
  return 0;
}
