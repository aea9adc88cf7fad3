// The feed's URL: the grammar of feed.url and its default from the
// settings.
#include <gtest/gtest.h>

#include <string>

#include "../chat/chat_workspace.h"
#include "scanner/signature_db.h"
#include "scanner/scanner_settings.h"
#include "scanner/signature_feed.h"
#include "support/disk_io.h"
#include "support/roots.h"

TEST(FeedUrl, OnlyTheFirstLineCounts) {
  const std::string fallback = "https://default.test/export/txt/sha256/recent/";
  struct Case {
    const char* what;
    std::string text;
    std::string url;
  };
  const Case cases[] = {
      {"a URL between blanks, CR LF", "  \thttps://a.test/x  \r\n", "https://a.test/x"},
      {"inner blanks and a trailing TAB stay", "https://a.test/a b\t", "https://a.test/a b\t"},
      {"a comment first line wins over a URL below", "# mine\nhttps://a.test/x\n", fallback},
      {"a blank first line too", "   \nhttps://a.test/x\n", fallback},
      {"an empty file", "", fallback},
      {"a comment after blanks", "  # https://a.test/x", fallback},
      {"any text is taken as it is", "ftp://a.test/x", "ftp://a.test/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(FeedUrlFromText(c.text, fallback), c.url) << c.what;
}

TEST(FeedUrl, TheDefaultHostIsASettingAndTheFileOverridesIt) {
  chat_test::Workspace();
  MakeDirectories(DataConfigDir());
  MakeDirectories(SigsDir());
  RemoveFile(FeedUrlPath());
  chat_test::WriteFile(MainConfigPath(), "# feeds\nSCAN.FeedHost = feeds.example.test\n");
  EXPECT_EQ(SignatureFeedUrl(), "https://feeds.example.test/export/txt/sha256/recent/");
  chat_test::WriteFile(MainConfigPath(), "scan.feedhost =\n");
  EXPECT_EQ(SignatureFeedUrl(), std::string("https://") + kDefaultFeedHost + kFeedPath);
  chat_test::WriteFile(FeedUrlPath(), "https://mine.test/list.txt\n");
  EXPECT_EQ(SignatureFeedUrl(), "https://mine.test/list.txt");
  RemoveFile(FeedUrlPath());
  RemoveFile(MainConfigPath());
}
