// Names from outside made safe, the end of a chat line trimmed, and where
// the chat password comes from (and when a file does not count).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "chat/chat_names.h"
#include "chat_workspace.h"
#include "platform/env.h"
#include "support/disk_io.h"
#include "support/utf8.h"

TEST(ChatNames, ChannelNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"Dev Team!", "devteam"},       {"###", "general"},     {"", "general"},
      {std::string(50, 'X'), std::string(40, 'x')},           {"ops_2-b", "ops_2-b"},
      {"_dm", "general"},             {"_DM", "general"},     {"Ops Room", "opsroom"},
      {"../etc", "etc"},              {"caf\xc3\xa9", "caf"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SanitizeChannelName(in), out) << in;
}

TEST(ChatNames, MemberNamesStayValidUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"  ro\"b\\ot  ", "robot"},
      {"\x01\x02\x1f", "anon"},
      {"   ", "anon"},
      {std::string(40, 'n'), std::string(32, 'n')},
      // The 32-byte cut steps back over a character it would split.
      {std::string(31, 'n') + "\xc3\xa9", std::string(31, 'n')},
      {"bad\xff" "byte", "bad\xef\xbf\xbd" "byte"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(SanitizeBotName(in), out) << in;
    EXPECT_TRUE(IsValidUtf8(SanitizeBotName(in)));
  }
  std::string line = "hi \t\r\n";
  TrimLineEnd(line);
  EXPECT_EQ(line, "hi");
  line = " hi";
  TrimLineEnd(line);
  EXPECT_EQ(line, " hi");
}

TEST(ChatNames, PasswordPlacesAndLooseFiles) {
  const std::string work = chat_test::Workspace();
  const std::string config = work + "/.Marrowin/config";
  ASSERT_TRUE(MakeDirectories(config));
  platform::UnsetEnv("ProgramData");
  EXPECT_EQ(ChatPasswordPath(), config + "/chat.pw");
  EXPECT_EQ(ReadChatPassword(), "");

  chat_test::WriteFile(config + "/chat.pw", "# comment\n  s3cret  \nsecond\n");
  chmod((config + "/chat.pw").c_str(), 0600);
  EXPECT_EQ(ReadChatPassword(), "s3cret");
  // Readable by others: counts as unset.
  chmod((config + "/chat.pw").c_str(), 0644);
  EXPECT_EQ(ReadChatPassword(), "");
  chmod((config + "/chat.pw").c_str(), 0600);

  // ProgramData's file wins when it yields a line; a comment-only file
  // falls through to the workspace's.
  const std::string programData = work + "/programdata";
  ASSERT_TRUE(MakeDirectories(programData + "/Marrowin/config"));
  platform::SetEnv("ProgramData", programData);
  EXPECT_EQ(ChatPasswordPath(), programData + "/Marrowin/config/chat.pw");
  chat_test::WriteFile(ChatPasswordPath(), "# only a comment\n");
  chmod(ChatPasswordPath().c_str(), 0600);
  EXPECT_EQ(ReadChatPassword(), "s3cret");
  chat_test::WriteFile(ChatPasswordPath(), "machine-wide\n");
  EXPECT_EQ(ReadChatPassword(), "machine-wide");
  platform::UnsetEnv("ProgramData");
}
