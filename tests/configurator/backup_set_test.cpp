#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "configurator/backup_set.h"
#include "configurator/claude_paths.h"
#include "claude_home.h"

namespace {

using configurator_testing::ClaudeHome;
using configurator_testing::ModeOf;
using configurator_testing::ReadFile;
using configurator_testing::WriteFile;

std::vector<std::string> JournalLines() {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(ClaudeJournalPath()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(BackupSet, CopiesNumberedManifestAndJournal) {
  ClaudeHome home;
  WriteFile(home.root() + "/a/CLAUDE.md", "old a");
  WriteFile(home.root() + "/b/CLAUDE.md", "old b");
  BackupSet set;
  ASSERT_TRUE(WriteConfigFileWithBackup(set, home.root() + "/a/CLAUDE.md", "new a").ok);
  ASSERT_TRUE(WriteConfigFileWithBackup(set, home.root() + "/b/CLAUDE.md", "new b").ok);
  ASSERT_TRUE(WriteConfigFileWithBackup(set, home.root() + "/c/x\"y\\.cfg", "fresh").ok);  // nothing to keep
  set.Commit("verb \"q\" \\");
  EXPECT_EQ(ReadFile(home.root() + "/a/CLAUDE.md"), "new a");
  EXPECT_EQ(ReadFile(set.folder + "/001_CLAUDE.md"), "old a");
  EXPECT_EQ(ReadFile(set.folder + "/002_CLAUDE.md"), "old b");
  EXPECT_EQ(ReadFile(set.folder + "/manifest.tsv"),
            "001_CLAUDE.md\t" + home.root() + "/a/CLAUDE.md\n002_CLAUDE.md\t" + home.root() + "/b/CLAUDE.md\n");
  EXPECT_EQ(ModeOf(set.folder), 0700u);
  EXPECT_EQ(ModeOf(set.folder + "/001_CLAUDE.md"), 0600u);
  EXPECT_EQ(ModeOf(ClaudeJournalPath()), 0600u);
  ASSERT_EQ(JournalLines().size(), 1u);
  EXPECT_EQ(JournalLines()[0], "{\"ts\":\"" + set.name + "\",\"verb\":\"verb \\\"q\\\" \\\\\",\"backup\":\"" + set.name +
                                   "\",\"files\":[\"" + home.root() + "/a/CLAUDE.md\",\"" + home.root() +
                                   "/b/CLAUDE.md\",\"" + home.root() + "/c/x\\\"y\\\\.cfg\"]}");
}

TEST(BackupSet, UnopenedLeavesNoTraceAndSetsOfOneSecondStayApart) {
  ClaudeHome home;
  BackupSet never;
  never.Commit("nothing");
  EXPECT_FALSE(std::filesystem::exists(ClaudeJournalPath()));
  EXPECT_FALSE(std::filesystem::exists(ClaudeBackupsDir()));

  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    BackupSet set;
    ASSERT_TRUE(set.EnsureFolder());
    set.Commit("empty");
    names.push_back(set.name);
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  EXPECT_NE(JournalLines()[0].find("\"files\":[]"), std::string::npos);
}

TEST(BackupSet, ProtectedPaths) {
  ClaudeHome home;
  std::filesystem::create_directories(home.root() + "/link-target/.contexts");
  std::filesystem::create_directory_symlink(home.root() + "/link-target", home.root() + "/via-link");
  struct Case {
    std::string path;
    bool isProtected;
  };
  const Case cases[] = {
      {home.data() + "/.contexts/ada/data.mem", true},
      {home.root() + "/DATA/.Contexts", true},
      {home.root() + "/notes/Wiki.MD", true},
      {"wiki.md", true},
      {ClaudeBackupsDir(), true},
      {ClaudeBackupsDir() + "/preconfig-backup/x", true},
      {ClaudeProfilesDir() + "/p/settings.json", true},
      {ClaudeJournalPath(), true},
      {home.root() + "/x/../data/claude-journal.jsonl", true},
      {home.root() + "/via-link/.contexts/c", true},
      {home.data() + "/.contexts-old/x", false},
      {home.data() + "/wiki.md.bak", false},
      {home.data() + "/claude-backups-old", false},
      {home.claude() + "/CLAUDE.md", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsProtectedPath(c.path), c.isProtected) << c.path;
  BackupSet set;
  const ConfigWrite refused = WriteConfigFileWithBackup(set, ClaudeJournalPath(), "x");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.reason, "refused " + ClaudeJournalPath());
}

TEST(ConfigWrite, ThroughALinkKeepingTheMode) {
  ClaudeHome home;
  WriteFile(home.root() + "/dotfiles/CLAUDE.md", "mine");
  ::chmod((home.root() + "/dotfiles/CLAUDE.md").c_str(), 0640);
  std::filesystem::create_directories(home.claude());
  std::filesystem::create_symlink(home.root() + "/dotfiles/CLAUDE.md", home.claude() + "/CLAUDE.md");
  ASSERT_TRUE(WriteTextFile(home.claude() + "/CLAUDE.md", "new").ok);
  EXPECT_TRUE(std::filesystem::is_symlink(home.claude() + "/CLAUDE.md"));
  EXPECT_EQ(ReadFile(home.root() + "/dotfiles/CLAUDE.md"), "new");
  EXPECT_EQ(ModeOf(home.root() + "/dotfiles/CLAUDE.md"), 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.root() + "/dotfiles"),
                          std::filesystem::directory_iterator()),
            1);  // no temporary file left behind

  std::filesystem::create_symlink(home.root() + "/nowhere", home.claude() + "/dangling");
  EXPECT_FALSE(WriteTextFile(home.claude() + "/dangling", "x").ok);
  ASSERT_EQ(::mkfifo((home.claude() + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(WriteTextFile(home.claude() + "/fifo", "x").ok);
  ASSERT_TRUE(WriteTextFile(home.claude() + "/hooks/new.sh", "#!/bin/sh\n", 0755).ok);
  EXPECT_EQ(ModeOf(home.claude() + "/hooks/new.sh"), 0755u);
}

// A writer killed at any moment leaves the old file or the new one, whole.
TEST(ConfigWrite, KillNineMidWriteLeavesWholeFiles) {
  ClaudeHome home;
  const std::string path = home.claude() + "/CLAUDE.md";
  const std::string a(4 << 20, 'a'), b(4 << 20, 'b');
  WriteFile(path, a);
  for (int round = 0; round < 6; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      [[maybe_unused]] ssize_t w = ::write(ready[1], "x", 1);
      for (int i = 0;; ++i) WriteTextFile(path, i % 2 == 0 ? b : a);
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(3000 + round * 7000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string now = ReadFile(path);
    EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
}

}  // namespace
