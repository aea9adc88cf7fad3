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
  // Read around the call, on the clock it reads: a second's (or a day's)
  // edge may fall between the reads, so any second between them will do.
  const std::time_t before = static_cast<std::time_t>(FineEpochMs() / 1000);
  const LocalDateTime t = LocalDateTimeNow();
  const std::time_t after = static_cast<std::time_t>(FineEpochMs() / 1000);
  bool matched = false;
  for (std::time_t second = before; second <= after && !matched; ++second) {
    struct tm parts {};
    localtime_r(&second, &parts);
    matched = t.year == parts.tm_year + 1900 && t.month == parts.tm_mon + 1 && t.day == parts.tm_mday &&
              t.hour == parts.tm_hour && t.minute == parts.tm_min && t.second == parts.tm_sec;
  }
  EXPECT_TRUE(matched) << FormatDateTime(t) << " is no local time between " << before << " and " << after;
}

}  // namespace
