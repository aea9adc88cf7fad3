#include "support/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Redact, SecretsBecomeStarsAndEverythingElseStays) {
  const struct {
    std::string text, redacted;
  } cases[] = {
      {"see https://bob:hunter2@git.example/x.git now", "see https://***@git.example/x.git now"},
      {"ssh://deploy@host:22/repo", "ssh://***@host:22/repo"},
      {"https://git.example/a@b", "https://git.example/a@b"},  // "@" in the path is no user info
      {"GET /x?token=abc123&page=2", "GET /x?token=***&page=2"},
      {"key=K1 secret=S1 password=P1 Passwd=P2", "key=*** secret=*** password=*** Passwd=***"},
      {"API_KEY=sk-live-1;db_pass=x", "API_KEY=***;db_pass=***"},
      {"{\"text\":\"login token=abc\\nnext\"}", "{\"text\":\"login token=***\\nnext\"}"},
      {"run --api-key sk-1 --model opus", "run --api-key *** --model opus"},
      {"run --api-key=sk-1 --token\tT2", "run --api-key=*** --token\t***"},
      {"--token --model x", "--token --model x"},  // an option, not a value, follows
      {"a high-pass filter, pass=", "a high-pass filter, pass="},
      {"model=opus count=3 tokens: 5", "model=opus count=3 tokens: 5"},
      {"", ""},
      {"caf\xc3\xa9 token=\xc3\xa9t\xc3\xa9 done", "caf\xc3\xa9 token=*** done"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactSecrets(c.text), c.redacted) << c.text;
}

TEST(Redact, AUrlShownWholeMasksUserInfoQueryValuesAndFragment) {
  const struct {
    std::string url, shown;
  } cases[] = {
      {"https://feed.test/export/txt/sha256/recent/", "https://feed.test/export/txt/sha256/recent/"},
      {"https://user:pw@feed.test:8443/list?key=abc&fmt=txt", "https://***@feed.test:8443/list?key=***&fmt=***"},
      {"https://token@feed.test/", "https://***@feed.test/"},
      {"https://feed.test/list?abcdef&empty=&x=1#frag", "https://feed.test/list?***&empty=&x=***#***"},
      {"https://feed.test?auth=s3cr3t", "https://feed.test?auth=***"},
      {"https://feed.test/a@b/c", "https://feed.test/a@b/c"},  // an "@" in the path is no user info
      {"not a url?key=1", "not a url?key=***"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactUrlSecrets(c.url), c.shown) << c.url;
}

}  // namespace
