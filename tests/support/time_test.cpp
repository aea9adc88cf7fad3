#include "support/time.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>

namespace {

// True when text matches the pattern, where '9' stands for any digit.
bool MatchesShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
  }
  return true;
}

TEST(Time, FormatDateTimePadsEveryField) {
  EXPECT_EQ(FormatDateTime({2025, 3, 7, 9, 5, 0}), "2025-03-07 09:05:00");
  EXPECT_EQ(FormatDateTime({1999, 12, 31, 23, 59, 59}), "1999-12-31 23:59:59");
}

TEST(Time, StampsHaveTheirShapes) {
  EXPECT_TRUE(MatchesShape(LocalDateString(), "9999-99-99")) << LocalDateString();
  EXPECT_TRUE(MatchesShape(UtcCompactStamp(), "99999999T999999Z")) << UtcCompactStamp();
  EXPECT_TRUE(MatchesShape(FormatDateTime(LocalDateTimeNow()), "9999-99-99 99:99:99"));
}

TEST(Time, NowEpochMsAgreesWithTheSystemClock) {
  std::time_t before = std::time(nullptr);
  std::int64_t ms = NowEpochMs();
  std::time_t after = std::time(nullptr);
  EXPECT_GE(ms / 1000, before);
  EXPECT_LE(ms / 1000, after);
}

TEST(Time, LocalDateTimeNowMatchesLocaltime) {
  std::time_t now = std::time(nullptr);
  LocalDateTime t = LocalDateTimeNow();
  struct tm parts {};
  localtime_r(&now, &parts);
  EXPECT_EQ(t.year, parts.tm_year + 1900);
  EXPECT_EQ(t.month, parts.tm_mon + 1);
  EXPECT_EQ(t.day, parts.tm_mday);
}

}  // namespace
