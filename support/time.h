// Clock readings and the time-stamp texts of logs, listings and backups.
#pragma once

#include <cstdint>
#include <string>

// A local calendar moment to the second. Versions are stamped with it and
// listings print it through FormatDateTime.
struct LocalDateTime {
  std::int32_t year = 0;    // full year, such as 2025
  std::int32_t month = 0;   // 1-12
  std::int32_t day = 0;     // 1-31
  std::int32_t hour = 0;    // 0-23
  std::int32_t minute = 0;  // 0-59
  std::int32_t second = 0;  // 0-59
};

LocalDateTime LocalDateTimeNow();

// "%04d-%02d-%02d %02d:%02d:%02d" of the six fields.
std::string FormatDateTime(const LocalDateTime& when);

// Today's local date as "%04d-%02d-%02d".
std::string LocalDateString();

// The present moment in UTC as "%04d%02d%02dT%02d%02d%02dZ" (names backup sets).
std::string UtcCompactStamp();

// Milliseconds since 1970-01-01 00:00:00 UTC (the "ts" of JSON records).
std::int64_t NowEpochMs();
