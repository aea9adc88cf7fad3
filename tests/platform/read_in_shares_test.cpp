#include "platform/read_in_shares.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "tests/platform/temp_folder.h"

namespace {

// Bytes that differ from their neighbours' at every offset, so a share read
// into the wrong place or a byte lost at a share's bound shows.
std::string Numbered(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

// Sizes around the bounds the shares are cut at (whole huge pages) and odd
// ones, each read by several thread counts, come back byte for byte.
TEST(ReadInShares, EveryByteComesBackInPlaceWhateverTheSizeAndThreads) {
  testing_files::TempFolder folder;
  const std::size_t kMiB = 1u << 20;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, 4 * kMiB - 1, 4 * kMiB, 8 * kMiB + 1, 13 * kMiB + 4097}) {
    const std::string bytes = Numbered(size);
    const std::string path = folder / ("f" + std::to_string(size));
    ASSERT_TRUE(platform::WriteWholeFile(path, bytes).ok());
    for (const std::size_t threads : {1u, 3u, 8u}) {
      platform::FileBytes read;
      ASSERT_TRUE(platform::ReadWholeFileInShares(path, read, threads).ok()) << size << " by " << threads;
      ASSERT_EQ(read.size, size) << size << " by " << threads;
      EXPECT_TRUE(std::string_view(read.bytes.get(), read.size) == bytes) << size << " by " << threads;
    }
  }
}

// A file whose size says nothing (those under /proc report 0) is read to
// its end all the same.
TEST(ReadInShares, AFileThatReportsNoSizeIsReadToItsEnd) {
  platform::FileBytes read;
  ASSERT_TRUE(platform::ReadWholeFileInShares("/proc/self/status", read, 4).ok());
  const std::string_view text(read.bytes.get(), read.size);
  EXPECT_TRUE(text.starts_with("Name:")) << text.substr(0, 40);
  EXPECT_NE(text.find("\nVmRSS:"), std::string_view::npos);
}

TEST(ReadInShares, AMissingFileIsAFailureThatLeavesTheBufferAsItWas) {
  testing_files::TempFolder folder;
  platform::FileBytes read;
  read.bytes.reset(new char[3]{'a', 'b', 'c'});
  read.size = 3;
  const platform::Status status = platform::ReadWholeFileInShares(folder / "none", read, 4);
  EXPECT_TRUE(status.NotFound());
  ASSERT_EQ(read.size, 3u);
  EXPECT_EQ(std::string_view(read.bytes.get(), 3), "abc");
}

}  // namespace
