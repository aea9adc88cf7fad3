#include "platform/private_file_map.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "tests/platform/temp_folder.h"

namespace {

// Bytes that differ from their neighbours' at every offset, so a page
// mapped at the wrong place or lost shows.
std::string NumberedBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

std::string_view FileView(const platform::PrivateFileMap& map) { return {map.data(), map.fileBytes()}; }

// Sizes around page bounds come back byte for byte, with room to grow in
// place, and still do once every page was let go.
TEST(PrivateFileMap, EveryByteReadsBackBeforeAndAfterItsPagesAreLetGo) {
  testing_files::TempFolder folder;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                 std::size_t{3 * 4096 + 5}, std::size_t{(1u << 20) + 7}}) {
    const std::string bytes = NumberedBytes(size);
    const std::string path = folder / ("f" + std::to_string(size));
    ASSERT_TRUE(platform::WriteWholeFile(path, bytes).ok());
    platform::PrivateFileMap map;
    ASSERT_TRUE(platform::PrivateFileMap::Map(path, 1u << 20, map).ok()) << size;
    ASSERT_EQ(map.fileBytes(), size);
    EXPECT_GE(map.capacity(), size + (1u << 20)) << size;
    EXPECT_TRUE(FileView(map) == bytes) << size;
    map.ReleaseBefore(map.capacity());
    EXPECT_TRUE(FileView(map) == bytes) << size;
    // Growth past the file's end, the last page's tail included.
    map.Write(size, "grown", 5);
    EXPECT_EQ(std::string_view(map.data() + size, 5), "grown") << size;
  }
}

// A page written here is the process's own: letting go of the pages
// around it keeps what was written, and the file never sees it.
TEST(PrivateFileMap, WrittenPagesAreKeptAndNeverReachTheFile) {
  testing_files::TempFolder folder;
  const std::string bytes = NumberedBytes(16 * 4096);
  const std::string path = folder / "f";
  ASSERT_TRUE(platform::WriteWholeFile(path, bytes).ok());
  platform::PrivateFileMap map;
  ASSERT_TRUE(platform::PrivateFileMap::Map(path, 4096, map).ok());
  map.ReleaseBefore(2 * 4096);
  map.Write(5 * 4096 + 100, "mine", 4);
  map.ReleaseBefore(map.capacity());
  std::string expected = bytes;
  expected.replace(5 * 4096 + 100, 4, "mine");
  EXPECT_TRUE(FileView(map) == expected);
  std::string onDisk;
  ASSERT_TRUE(platform::ReadWholeFile(path, onDisk).ok());
  EXPECT_TRUE(onDisk == bytes);
  // A moved map keeps the pages and what is known of them.
  platform::PrivateFileMap moved = std::move(map);
  moved.ReleaseBefore(moved.capacity());
  EXPECT_TRUE(FileView(moved) == expected);
}

// Only a regular file is mapped; a FIFO is refused without waiting for a
// writer, and nothing is kept of a failure.
TEST(PrivateFileMap, AnythingButARegularFileIsRefused) {
  testing_files::TempFolder folder;
  const std::string fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, folder.path(), folder / "missing"}) {
    platform::PrivateFileMap map;
    const platform::Status status = platform::PrivateFileMap::Map(path, 4096, map);
    EXPECT_FALSE(status.ok()) << path;
    EXPECT_EQ(map.data(), nullptr) << path;
  }
  platform::PrivateFileMap map;
  EXPECT_TRUE(platform::PrivateFileMap::Map(folder / "missing", 4096, map).NotFound());
}

// A file cut short in place by another program under the map: a page past
// the new end reads as zeros instead of ending the process, and the map
// says it is torn; the bytes before the cut stay the file's. Over cuts at
// nothing, mid-page and at a page bound, of pages still held, let go, and
// written here.
TEST(PrivateFileMap, AFileCutShortInPlaceReadsAsZerosAndTearsTheMap) {
  testing_files::TempFolder folder;
  const std::size_t size = 6 * 4096 + 100;
  const std::string bytes = NumberedBytes(size);
  struct Row {
    const char* name;
    std::size_t cutTo;
    bool released;
    bool written;
  };
  const Row rows[] = {
      {"to nothing, held", 0, false, false},
      {"mid-page, let go", 2 * 4096 + 10, true, false},
      {"at a page bound, written", 3 * 4096, false, true},
  };
  for (const Row& row : rows) {
    const std::string path = folder / row.name;
    ASSERT_TRUE(platform::WriteWholeFile(path, bytes).ok()) << row.name;
    platform::PrivateFileMap map;
    ASSERT_TRUE(platform::PrivateFileMap::Map(path, 4096, map).ok()) << row.name;
    ASSERT_TRUE(FileView(map) == bytes) << row.name;
    if (row.released) map.ReleaseBefore(map.fileBytes());
    if (row.written) map.Write(5 * 4096, "here", 4);
    EXPECT_FALSE(map.Torn()) << row.name;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(row.cutTo)), 0) << row.name;
    std::size_t zeros = 0;
    const std::string_view seen = FileView(map);
    for (std::size_t i = (row.cutTo + 4095) / 4096 * 4096; i < seen.size(); ++i) zeros += seen[i] == '\0';
    EXPECT_EQ(zeros, seen.size() - std::min(seen.size(), (row.cutTo + 4095) / 4096 * 4096)) << row.name;
    EXPECT_TRUE(seen.substr(0, row.cutTo) == std::string_view(bytes).substr(0, row.cutTo)) << row.name;
    EXPECT_TRUE(map.Torn()) << row.name;
  }
}

// A fault outside every guarded range ends the process as it always did.
TEST(PrivateFileMapDeathTest, AFaultOutsideTheGuardedRangesStillEndsTheProcess) {
  testing_files::TempFolder folder;
  const std::string path = folder / "unguarded";
  ASSERT_TRUE(platform::WriteWholeFile(path, NumberedBytes(3 * 4096)).ok());
  platform::PrivateFileMap guarded;  // the guard is in place in this process
  ASSERT_TRUE(platform::PrivateFileMap::Map(path, 4096, guarded).ok());
  EXPECT_EXIT(
      {
        const int fd = ::open(path.c_str(), O_RDONLY);
        auto* raw = static_cast<volatile char*>(::mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, fd, 0));
        if (::truncate(path.c_str(), 0) != 0) std::_Exit(3);
        std::_Exit(raw[2 * 4096] == 7 ? 4 : 5);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

TEST(PrivateFileMapDeathTest, ASigbusSentByAProgramEndsTheProcessEvenNamingAGuardedPage) {
  testing_files::TempFolder folder;
  const std::string path = folder / "named";
  ASSERT_TRUE(platform::WriteWholeFile(path, NumberedBytes(3 * 4096)).ok());
  platform::PrivateFileMap guarded;
  ASSERT_TRUE(platform::PrivateFileMap::Map(path, 4096, guarded).ok());
  // A program may send SIGBUS plainly, or queue it with any address in it:
  // only a fault the kernel raised for a cut page is a tear.
  const struct {
    const char* name;
    bool queuedWithTheGuardedAddress;
  } sent[] = {{"kill", false}, {"queued naming a guarded page", true}};
  for (const auto& row : sent) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(
        {
          if (row.queuedWithTheGuardedAddress) {
            siginfo_t info{};
            info.si_signo = SIGBUS;
            info.si_code = SI_QUEUE;
            info.si_addr = guarded.data() + 4096;
            ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), SIGBUS, &info);
          } else {
            ::kill(::getpid(), SIGBUS);
          }
          std::_Exit(guarded.Torn() ? 4 : 5);
        },
        ::testing::KilledBySignal(SIGBUS), "");
  }
}

}  // namespace
