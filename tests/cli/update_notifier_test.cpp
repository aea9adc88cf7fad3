// The update check against a loopback stand-in of the version endpoint.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/update_notifier.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "support/disk_io.h"
#include "support/roots.h"
#include "stand_in.h"

using testing_client::HttpAnswerText;
using testing_client::StandIn;

TEST(UpdateNotifier, CompareDottedVersions) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"1.0.11", "1.0.12", -1}, {"1.0.11", "1.0.11", 0}, {"1.0.11", "1.0.9", 1},
      {"1a2", "12", 0},         {"1.0", "1.0.0", 0},     {"1.0.11", "1.0.11-beta", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareDottedVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

// The stamp lives in the data root "--conf" names, and nothing is made
// under the usual one.
TEST(UpdateNotifier, StampPathLivesInTheDataRoot) {
  testing_client::TempRoot root;
  std::optional<std::string> savedHome = platform::GetEnv("HOME");
  platform::SetEnv("HOME", root.path() + "/home");
  SetDataRootOverride(root.path() + "/data");
  EXPECT_EQ(UpdateStampPath(), root.path() + "/data/update_check.txt");
  EXPECT_TRUE(IsDirectory(root.path() + "/data"));
  EXPECT_FALSE(std::filesystem::exists(root.path() + "/home/.local"));
  SetDataRootOverride("");
  if (savedHome) platform::SetEnv("HOME", *savedHome); else platform::UnsetEnv("HOME");
}

TEST(UpdateNotifier, ChecksAtMostOnceADay) {
  testing_client::TempRoot root;
  std::string stamp = root.path() + "/update_check.txt";
  StandIn endpoint(StandIn::Mode::kAnswer, HttpAnswerText("200 OK", "{\"version\":\"1.0.12\"}"));
  UpdateCheckSettings settings{"http://127.0.0.1:" + std::to_string(endpoint.port()) + "/version",
                               "https://example.invalid/download", stamp};
  std::ostringstream err;

  const std::int64_t asked = platform::EpochSeconds();
  EXPECT_EQ(CheckForUpdate(settings, err), UpdateCheckOutcome::kNewer);
  const std::int64_t answered = platform::EpochSeconds();
  EXPECT_EQ(err.str(),
            "[update] Marrowin 1.0.12 is available (you have 1.0.11). Get the latest at "
            "https://example.invalid/download\n");
  EXPECT_NE(endpoint.lastRequest().find("GET /version HTTP/1.1"), std::string::npos);
  EXPECT_NE(endpoint.lastRequest().find("User-Agent: Marrowin-client/1.0"), std::string::npos);
  std::string written = ReadTextFile(stamp);
  // Stamped during the check, however long a loaded machine took for it.
  EXPECT_GE(std::stoll(written), asked);
  EXPECT_LE(std::stoll(written), answered);

  std::int64_t now = platform::EpochSeconds();
  struct Case {
    std::string stamp;
    bool asks;
  } cases[] = {
      {std::to_string(now - 100), false},
      {std::to_string(now + 3600), false},  // the clock was set back
      {std::to_string(now - 86400), true},
      {"not a number", true},
      {"", true},
  };
  for (const Case& c : cases) {
    WriteFileBytes(stamp, c.stamp);
    int before = endpoint.requests();
    UpdateCheckOutcome outcome = CheckForUpdate(settings, err);
    EXPECT_EQ(endpoint.requests() - before, c.asks ? 1 : 0) << c.stamp;
    EXPECT_EQ(outcome, c.asks ? UpdateCheckOutcome::kNewer : UpdateCheckOutcome::kSkipped) << c.stamp;
  }
}

TEST(UpdateNotifier, FailuresAndCurrentVersionsAreQuiet) {
  testing_client::TempRoot root;
  std::string stamp = root.path() + "/update_check.txt";
  std::ostringstream err;

  StandIn failing(StandIn::Mode::kAnswer, HttpAnswerText("500 Internal Server Error", "{\"version\":\"9.9\"}"));
  UpdateCheckSettings settings{"http://127.0.0.1:" + std::to_string(failing.port()) + "/version", "", stamp};
  EXPECT_EQ(CheckForUpdate(settings, err), UpdateCheckOutcome::kFailed);
  EXPECT_FALSE(PathExists(stamp));  // the next start asks again

  settings.versionUrl = "http://127.0.0.1:" + std::to_string(testing_client::FreePort()) + "/version";
  EXPECT_EQ(CheckForUpdate(settings, err), UpdateCheckOutcome::kFailed);

  StandIn current(StandIn::Mode::kAnswer, HttpAnswerText("200 OK", "{\"version\":\"1.0.11\"}"));
  settings.versionUrl = "http://127.0.0.1:" + std::to_string(current.port()) + "/version";
  EXPECT_EQ(CheckForUpdate(settings, err), UpdateCheckOutcome::kCurrent);
  EXPECT_TRUE(PathExists(stamp));

  settings.versionUrl.clear();  // no host configured: no check at all
  EXPECT_EQ(CheckForUpdate(settings, err), UpdateCheckOutcome::kSkipped);
  EXPECT_EQ(err.str(), "");
}
