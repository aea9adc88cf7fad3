// Files read straight into the block their bytes stay in: the bytes are the
// file's whatever the room had to do on the way (a file whose status shows
// no size grows the room from one byte, keeping what was read), they end
// with a zero byte, an empty file is no bytes, and one filling serves file
// after file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/safe_open.h"
#include "vcstore/shared_bytes.h"

namespace {

struct IntoShared final : platform::ReadRoom {
  char* Room(std::size_t size, std::size_t kept) override { return filling.Room(size, kept); }
  SharedBytes::Filling filling;
};

SharedBytes ReadInto(platform::RegularReaderUnder& reader, IntoShared& room, const std::string& path,
                     platform::RegularRead expected = platform::RegularRead::Ok) {
  std::size_t length = 0;
  EXPECT_EQ(reader.Read(path, room, length), expected) << path;
  return room.filling.Finish(length);
}

TEST(SharedBytesFillTest, AFileReadIntoItsBlockIsTheFileWholeAndEndsWithAZero) {
  char pattern[] = "/tmp/mw_bytes_fill_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  std::string large(200000, 'x');
  large += "end";
  std::ofstream(dir / "large") << large;
  std::ofstream(dir / "small") << "small\n";
  std::ofstream(dir / "empty");

  platform::RegularReaderUnder reader(dir.string());
  IntoShared room;
  for (const auto& [path, expected] : {std::pair<std::string, std::string>{"large", large},
                                       {"small", "small\n"}, {"empty", ""}, {"small", "small\n"}}) {
    const SharedBytes bytes = ReadInto(reader, room, path);
    EXPECT_EQ(bytes, expected) << path;
    EXPECT_EQ(bytes.data()[bytes.size()], '\0') << path;
  }
  // A refused read leaves nothing behind for the next value.
  ReadInto(reader, room, "missing", platform::RegularRead::Missing);
  EXPECT_EQ(ReadInto(reader, room, "small"), "small\n");

  // The kernel's files show size 0: the room grows as they are read, the
  // bytes read before each growth kept, and the rest of the grown room is
  // given back.
  platform::RegularReaderUnder kernel("/proc/self");
  std::string viaText;
  ASSERT_EQ(kernel.Read("cmdline", viaText), platform::RegularRead::Ok);
  const SharedBytes cmdline = ReadInto(kernel, room, "cmdline");
  EXPECT_EQ(cmdline, viaText);
  const SharedBytes status = ReadInto(kernel, room, "status");
  EXPECT_EQ(status.view().substr(0, 5), "Name:");
  EXPECT_NE(status.view().find("VmRSS"), std::string::npos);
  EXPECT_EQ(status.data()[status.size()], '\0');
  std::filesystem::remove_all(dir);
}

}  // namespace
