#include "support/time.h"

#include <cstdio>

#include "platform/clock.h"

LocalDateTime LocalDateTimeNow() {
  platform::CivilTime t = platform::LocalCivilTime(platform::EpochSeconds());
  return LocalDateTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

std::string FormatDateTime(const LocalDateTime& when) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", when.year, when.month, when.day,
                when.hour, when.minute, when.second);
  return buffer;
}

std::string LocalDateString() {
  platform::CivilTime t = platform::LocalCivilTime(platform::EpochSeconds());
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buffer;
}

std::string UtcCompactStamp() {
  platform::CivilTime t = platform::UtcCivilTime(platform::EpochSeconds());
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buffer;
}

std::int64_t NowEpochMs() { return platform::EpochMilliseconds(); }
