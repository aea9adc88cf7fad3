// Bot files on a real disk: path rules, the listing, versions kept on
// every write, links never followed, and a failed version copy that keeps
// the file as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "../chat/chat_workspace.h"
#include "bots/bot_files.h"
#include "bots/bot_home.h"

using chat_test::ReadFile;
using chat_test::WriteFile;

namespace {

std::string Home(const std::string& bot) {
  chat_test::Workspace();
  CreateBotHome(bot);
  return BotHomePath(bot);
}

TEST(BotFiles, RelativePathRules) {
  const std::pair<std::string, std::string> accepted[] = {
      {"notes/a.md", "notes/a.md"}, {"notes\\a.md", "notes/a.md"}, {"a//b", "a/b"}, {std::string(200, 'x'), std::string(200, 'x')}};
  for (auto [path, normal] : accepted) {
    EXPECT_TRUE(NormalizeBotRelativePath(path)) << path;
    EXPECT_EQ(path, normal);
  }
  for (std::string path : {std::string(), std::string(201, 'x'), std::string(".."), std::string("a..b"),
                           std::string("c:x"), std::string("/etc/passwd"), std::string("\\x"), std::string(".bot_wad.md"),
                           std::string("notes/.x"), std::string("a\0b", 3), std::string(" "), std::string("\t"),
                           std::string(" \t ")}) {
    const std::string before = path;
    EXPECT_FALSE(NormalizeBotRelativePath(path)) << path;
    EXPECT_EQ(path, before);
  }
}

TEST(BotFiles, ThreeWritesKeepTwoVersionsAndEachReadsBack) {
  const std::string home = Home("versions");
  EXPECT_EQ(WriteBotFile("versions", "notes/n.md", "one").body, "{\"ok\":true,\"versions\":0}");
  EXPECT_EQ(WriteBotFile("versions", "notes\\n.md", "two").body, "{\"ok\":true,\"versions\":1}");
  EXPECT_EQ(WriteBotFile("versions", "notes/n.md", "three").body, "{\"ok\":true,\"versions\":2}");
  EXPECT_EQ(ReadFile(home + "/notes/.n.md.oldversions/n.md.xx1"), "one");
  EXPECT_EQ(ReadBotFile("versions", "notes/n.md", "1").body,
            "{\"ok\":true,\"path\":\"notes/n.md\",\"versions\":2,\"truncated\":false,\"content\":\"one\"}");
  EXPECT_EQ(ReadBotFile("versions", "notes\\n.md", "").body,
            "{\"ok\":true,\"path\":\"notes\\\\n.md\",\"versions\":2,\"truncated\":false,\"content\":\"three\"}");
  EXPECT_EQ(ReadBotFile("versions", "notes/n.md", "3").status, "404 Not Found");
  EXPECT_NE(ReadBotFile("versions", "notes/n.md", "002").body.find("\"content\":\"two\""), std::string::npos);
  EXPECT_EQ(WriteBotFile("versions", "a/b/c.md", "x").body, "{\"ok\":false,\"error\":\"write failed\"}");
  EXPECT_EQ(WriteBotFile("nobody", "a.md", "x").status, "400 Bad Request");
  // Big files are cut at 256 KiB.
  WriteBotFile("versions", "big.txt", std::string(300000, 'b'));
  EXPECT_NE(ReadBotFile("versions", "big.txt", "").body.find("\"truncated\":true"), std::string::npos);
  WriteBotFile("versions", "exact.txt", std::string(kBotReadLimit, 'e'));
  EXPECT_NE(ReadBotFile("versions", "exact.txt", "").body.find("\"truncated\":false"), std::string::npos);
}

TEST(BotFiles, PlantedLinksAreNeitherFollowedNorListed) {
  const std::string home = Home("planter");
  WriteFile(chat_test::Workspace() + "/secret.txt", "private");
  ASSERT_EQ(symlink((chat_test::Workspace() + "/secret.txt").c_str(), (home + "/leak.md").c_str()), 0);
  ASSERT_EQ(symlink(chat_test::Workspace().c_str(), (home + "/up").c_str()), 0);
  EXPECT_EQ(ReadBotFile("planter", "leak.md", "").status, "404 Not Found");
  EXPECT_EQ(ReadBotFile("planter", "up/secret.txt", "").status, "404 Not Found");
  EXPECT_EQ(WriteBotFile("planter", "leak.md", "overwritten").status, "400 Bad Request");
  EXPECT_EQ(WriteBotFile("planter", "up/secret.txt", "overwritten").status, "400 Bad Request");
  EXPECT_EQ(ReadFile(chat_test::Workspace() + "/secret.txt"), "private");
  const std::string listing = BotFilesJson("planter", false);
  EXPECT_EQ(listing.find("leak"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("up/"), std::string::npos) << listing;
}

TEST(BotFiles, AFailedVersionCopyKeepsTheFileAndItsHistory) {
  const std::string home = Home("stuck");
  WriteBotFile("stuck", "f.md", "first");
  WriteBotFile("stuck", "g.md", "first");
  // The version folder cannot be used: a file stands at its name, or a
  // link another bot planted there.
  WriteFile(home + "/.f.md.oldversions", "in the way");
  ASSERT_EQ(symlink("/tmp", (home + "/.g.md.oldversions").c_str()), 0);
  for (const char* file : {"f.md", "g.md"}) {
    EXPECT_EQ(WriteBotFile("stuck", file, "second").body, "{\"ok\":false,\"error\":\"write failed\"}") << file;
    EXPECT_EQ(ReadFile(home + "/" + file), "first");
  }
}

TEST(BotFiles, ListingHidesDotEntriesStopsAtDepthAndSortsByTheBackslashForm) {
  const std::string home = Home("lister");
  std::filesystem::create_directories(home + "/d1/d2/d3/d4/d5");
  for (const char* path : {"aB.md", "a/x.md", "ab.md", "d1/d2/d3/d4/deep.md", "d1/d2/d3/d4/d5/deeper.md"})
    WriteBotFile("lister", path, "x");
  WriteBotFile("lister", "ab.md", "again");
  const std::string listing = BotFilesJson("lister", false);
  const size_t aB = listing.find("\"aB.md\""), ax = listing.find("\"a/x.md\""), ab = listing.find("\"ab.md\"");
  EXPECT_TRUE(aB < ax && ax < ab) << listing;
  EXPECT_NE(listing.find("d1/d2/d3/d4/deep.md"), std::string::npos);
  EXPECT_EQ(listing.find("deeper"), std::string::npos);
  EXPECT_EQ(listing.find("oldversions"), std::string::npos);
  EXPECT_EQ(listing.find(".bot_wad"), std::string::npos);
  EXPECT_NE(listing.find("{\"path\":\"ab.md\",\"size\":5,\"versions\":1}"), std::string::npos) << listing;
  unlink((home + "/init.md").c_str());
  EXPECT_NE(BotFilesJson("lister", true).find("\"init.md\""), std::string::npos);
  EXPECT_EQ(BotFilesJson("no-such-bot", true), "");
}

}  // namespace
