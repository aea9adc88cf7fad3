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

// Read the fine real-time clock: time() may come from the coarse clock,
// which lags a tick behind and made this check fail across a second's edge.
std::int64_t FineEpochMs() {
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

TEST(Time, NowEpochMsAgreesWithTheSystemClock) {
  std::int64_t before = FineEpochMs();
  std::int64_t ms = NowEpochMs();
  std::int64_t after = FineEpochMs();
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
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
