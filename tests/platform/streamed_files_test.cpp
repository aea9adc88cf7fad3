// Files in pieces: a reader that takes only regular files and never waits
// on a FIFO, and a replacement streamed into a temp file of its own that
// reaches its target whole or not at all.
#include "platform/streamed_files.h"

#include "platform/own_temp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

std::string ReadStreamed(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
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
  Write(target, "old");
  platform::Status status;
  platform::StreamedReplacement writer = platform::StreamedReplacement::Begin(target, 0600, status);
  ASSERT_TRUE(writer.Held()) << status.Reason();
  ASSERT_TRUE(writer.Write("new ", 4).ok());
  ASSERT_TRUE(writer.Write("content", 7).ok());
  EXPECT_EQ(ReadStreamed(target), "old");  // nothing shows before the commit
  ASSERT_TRUE(writer.Commit().ok());
  EXPECT_FALSE(writer.Held());
  EXPECT_EQ(ReadStreamed(target), "new content");
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"list.txt"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StreamedReplacement, AbandonedOrDroppedLeavesTheTargetAndNoTempFile) {
  testing_files::TempFolder tmp;
  const std::string target = tmp / "list.txt";
  Write(target, "old");
  platform::Status status;
  {
    platform::StreamedReplacement writer = platform::StreamedReplacement::Begin(target, 0600, status);
    ASSERT_TRUE(writer.Write("partial", 7).ok());
  }  // dropped without a commit
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"list.txt"});
  EXPECT_EQ(ReadStreamed(target), "old");
  platform::StreamedReplacement writer = platform::StreamedReplacement::Begin(target, 0600, status);
  ASSERT_TRUE(writer.Write("partial", 7).ok());
  writer.Abandon();
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"list.txt"});
  EXPECT_EQ(ReadStreamed(target), "old");
}

TEST(StreamedReplacement, TwoWritersEachWriteTheirOwnAndTheLastCommitWins) {
  testing_files::TempFolder tmp;
  const std::string target = tmp / "list.txt";
  platform::Status status;
  platform::StreamedReplacement first = platform::StreamedReplacement::Begin(target, 0600, status);
  platform::StreamedReplacement second = platform::StreamedReplacement::Begin(target, 0600, status);
  ASSERT_TRUE(first.Held() && second.Held()) << status.Reason();
  ASSERT_TRUE(first.Write("first writer", 12).ok());
  ASSERT_TRUE(second.Write("second", 6).ok());
  ASSERT_TRUE(first.Commit().ok());
  EXPECT_EQ(ReadStreamed(target), "first writer");
  ASSERT_TRUE(second.Write(" writer", 7).ok());
  ASSERT_TRUE(second.Commit().ok());
  EXPECT_EQ(ReadStreamed(target), "second writer");
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"list.txt"});
}

// Whatever sits at the target's old temp name is someone else's: it is
// kept as it was, never followed, opened or removed.
TEST(StreamedReplacement, WhatSitsBesideTheTargetIsLeftAlone) {
  testing_files::TempFolder tmp;
  const std::string target = tmp / "list.txt";
  const std::string victim = tmp / "victim";
  Write(victim, "keep me");
  const struct {
    const char* what;
    int (*plant)(const std::string& at, const std::string& victim);
  } plants[] = {
      {"a file", [](const std::string& at, const std::string&) { Write(at, "mine"); return 0; }},
      {"a link", [](const std::string& at, const std::string& victim) { return ::symlink(victim.c_str(), at.c_str()); }},
      {"a FIFO", [](const std::string& at, const std::string&) { return ::mkfifo(at.c_str(), 0600); }},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.what);
    const std::string planted = target + ".tmp$";
    ASSERT_EQ(plant.plant(planted, victim), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(planted.c_str(), &before), 0);
    platform::Status status;
    platform::StreamedReplacement writer = platform::StreamedReplacement::Begin(target, 0600, status);
    ASSERT_TRUE(writer.Held()) << status.Reason();
    ASSERT_TRUE(writer.Write("x", 1).ok());
    ASSERT_TRUE(writer.Commit().ok());
    EXPECT_EQ(ReadStreamed(target), "x");
    struct stat after {};
    ASSERT_EQ(::lstat(planted.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadStreamed(victim), "keep me");
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(ReadStreamed(planted), "mine");
    }
    EXPECT_EQ(Names(tmp.path()), (std::vector<std::string>{"list.txt", "list.txt.tmp$", "victim"}));
    ASSERT_EQ(::unlink(planted.c_str()), 0);
  }
}

// A long target name is cut before a UTF-8 character, never inside one, so
// the temp's name stays valid text and still fits a folder entry.
TEST(StreamedReplacement, ALongTargetNameIsCutBetweenCharacters) {
  const std::string e = "\xc3\xa9";       // two bytes
  const std::string euro = "\xe2\x82\xac";  // three bytes
  struct Case {
    std::string name;
    std::size_t kept;  // bytes of the name the temp's name starts with
  };
  const Case cases[] = {
      {std::string(199, 'a') + e + e, 199},
      {std::string(198, 'a') + euro + euro, 198},
      {std::string(200, 'a') + e, 200},
      {[&] { std::string s; for (int i = 0; i < 101; ++i) s += e; return s; }(), 200},
      {"short.txt", 9},
  };
  testing_files::TempFolder tmp;
  for (const Case& c : cases) {
    const std::string temp = platform::TempNameFor(tmp.path() + "/" + c.name);
    EXPECT_EQ(temp.substr(0, 1 + c.kept + 1), "." + c.name.substr(0, c.kept) + ".") << c.name.size();
    EXPECT_EQ(temp.size(), 1 + c.kept + 1 + 16 + 5);
    std::ofstream(tmp / temp) << "x";
    EXPECT_TRUE(std::filesystem::exists(tmp / temp)) << temp;
  }
}
