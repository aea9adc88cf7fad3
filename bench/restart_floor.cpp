// The floor under a restart of a store: what any restart of a store that
// serves every read and search from RAM must do, and nothing else. One
// thread walks the tree (as the loader's walk does), skipping names that
// begin with "." and following no link; then the files are read whole into
// memory on threads as the loader's (RunOnFileThreads: each opens and
// closes through a descriptor table of its own, the root too), in the
// batches the loader reads them in (BatchedReaderUnder: the opens of a
// batch in one system call, the reads and closes in another), each opened
// without following a link, sized by fstat and read, its bytes kept until
// the end in the memory the loader keeps them in (a filling per thread,
// carving them from slabs of huge pages, a batched file's value made at
// its size before its bytes land). No status is recorded, no version
// chain, no index, no mirror.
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

#include "platform/batched_reads.h"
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

// The loader's rooms: one filling, a batched file's value made at once.
struct FloorRooms final : platform::BatchRooms, platform::ReadRoom {
  char* RoomFor(std::size_t index, std::size_t size) override {
    char* room = filling.Room(size, 0);
    (*bytes)[first + index] = filling.Finish(size);
    return room;
  }
  platform::ReadRoom& Alone() override { return *this; }
  char* Room(std::size_t size, std::size_t kept) override { return filling.Room(size, kept); }
  void Filled(std::size_t index, std::size_t length) override { (*bytes)[first + index] = filling.Finish(length); }

  SharedBytes::Filling filling{SharedBytes::Filling::kInSlabs};
  std::vector<SharedBytes>* bytes = nullptr;
  std::size_t first = 0;  // the chunk's first file
};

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
    platform::BatchedReaderUnder reader(argv[1]);
    FloorRooms rooms;
    rooms.bytes = &bytes;
    std::vector<const std::string*> paths;
    std::vector<platform::BatchedFile> read;
    std::uint64_t mine = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    while (chunks.Next(begin, end)) {
      paths.clear();
      for (std::size_t i = begin; i < end; ++i) paths.push_back(&files[i]);
      rooms.first = begin;
      reader.Read(paths, rooms, read);
      for (std::size_t i = begin; i < end; ++i) {
        if (read[i - begin].outcome == platform::RegularRead::Ok) {
          mine += read[i - begin].length;
        } else {
          bytes[i].clear();
        }
      }
    }
    total += mine;
  });
  const double readMs = MsSince(readStart);
  std::printf("floor: %zu files, %llu bytes; walk %.1f ms, reads %.1f ms, in all %.1f ms; RSS %ld kB\n", files.size(),
              static_cast<unsigned long long>(total.load()), walkMs, readMs, MsSince(start), ResidentKb());
  ::close(root);
  return 0;
}
