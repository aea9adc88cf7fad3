// Files in pieces: a reader that takes only regular files and never waits
// on a FIFO, and a replacement streamed into a locked temp file that reaches
// its target whole or not at all.
#include "platform/streamed_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "temp_folder.h"

namespace {

std::string ReadStreamed(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(RegularFileReader, OnlyRegularFilesAndNeverALinkWhenAsked) {
  testing_files::TempFolder tmp;
  Write(tmp / "file", "abcdef");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((tmp / "file").c_str(), (tmp / "link").c_str()), 0);
  platform::RegularFileReader reader;
  EXPECT_EQ(reader.Open(tmp / "fifo", true), platform::RegularRead::NotRegular);  // returns at once
  EXPECT_EQ(reader.Open(tmp.path(), true), platform::RegularRead::NotRegular);
  EXPECT_EQ(reader.Open(tmp / "missing", true), platform::RegularRead::Missing);
  EXPECT_EQ(reader.Open(tmp / "link", false), platform::RegularRead::Link);
  ASSERT_EQ(reader.Open(tmp / "link", true), platform::RegularRead::Ok);
  char buffer[4];
  EXPECT_EQ(reader.Read(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(reader.Read(buffer, sizeof buffer), 2);
  EXPECT_EQ(reader.Read(buffer, sizeof buffer), 0);
}

TEST(StreamedReplacement, CommitPutsTheWholeContentInPlace) {
  testing_files::TempFolder tmp;
  const std::string target = tmp / "list.txt";
  const std::string temp = target + ".tmp$";
  Write(target, "old");
  platform::Status status;
  platform::StreamedReplacement writer = platform::StreamedReplacement::Begin(target, temp, 0600, status);
  ASSERT_TRUE(writer.Held()) << status.Reason();
  ASSERT_TRUE(writer.Write("new ", 4).ok());
  ASSERT_TRUE(writer.Write("content", 7).ok());
  EXPECT_EQ(ReadStreamed(target), "old");  // nothing shows before the commit
  ASSERT_TRUE(writer.Commit().ok());
  EXPECT_FALSE(writer.Held());
  EXPECT_EQ(ReadStreamed(target), "new content");
  EXPECT_FALSE(Exists(temp));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StreamedReplacement, AbandonedOrDroppedLeavesTheTargetAndNoTempFile) {
  testing_files::TempFolder tmp;
  const std::string target = tmp / "list.txt";
  const std::string temp = target + ".tmp$";
  Write(target, "old");
  platform::Status status;
  {
    platform::StreamedReplacement writer = platform::StreamedReplacement::Begin(target, temp, 0600, status);
    ASSERT_TRUE(writer.Write("partial", 7).ok());
    EXPECT_TRUE(Exists(temp));
  }  // dropped without a commit
  EXPECT_FALSE(Exists(temp));
  EXPECT_EQ(ReadStreamed(target), "old");
  platform::StreamedReplacement writer = platform::StreamedReplacement::Begin(target, temp, 0600, status);
  writer.Abandon();
  EXPECT_FALSE(Exists(temp));
  EXPECT_EQ(ReadStreamed(target), "old");
}

TEST(StreamedReplacement, ASecondWriterIsRefusedAndTouchesNothing) {
  testing_files::TempFolder tmp;
  const std::string target = tmp / "list.txt";
  const std::string temp = target + ".tmp$";
  platform::Status status;
  platform::StreamedReplacement first = platform::StreamedReplacement::Begin(target, temp, 0600, status);
  ASSERT_TRUE(first.Write("first writer", 12).ok());
  platform::StreamedReplacement second = platform::StreamedReplacement::Begin(target, temp, 0600, status);
  EXPECT_FALSE(second.Held());
  EXPECT_STREQ(status.call, "flock");
  EXPECT_EQ(ReadStreamed(temp), "first writer");  // not truncated by the refused one
  ASSERT_TRUE(first.Commit().ok());
  EXPECT_EQ(ReadStreamed(target), "first writer");
}

TEST(StreamedReplacement, APlantedLinkOrFifoAtTheTempNameIsNeverFollowed) {
  testing_files::TempFolder tmp;
  const std::string target = tmp / "list.txt";
  const std::string temp = target + ".tmp$";
  const std::string victim = tmp / "victim";
  Write(victim, "keep me");
  for (int round = 0; round < 2; ++round) {
    const int planted = round == 0 ? ::symlink(victim.c_str(), temp.c_str()) : ::mkfifo(temp.c_str(), 0600);
    ASSERT_EQ(planted, 0);
    platform::Status status;
    platform::StreamedReplacement writer = platform::StreamedReplacement::Begin(target, temp, 0600, status);
    ASSERT_TRUE(writer.Held()) << status.Reason();
    ASSERT_TRUE(writer.Write("x", 1).ok());
    ASSERT_TRUE(writer.Commit().ok());
    EXPECT_EQ(ReadStreamed(victim), "keep me");
    EXPECT_EQ(ReadStreamed(target), "x");
  }
}
