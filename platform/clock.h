// Wall-clock readings and their calendar forms.
#pragma once

#include <cstdint>

namespace platform {

// A calendar reading: full year, month 1-12, day 1-31, hour, minute, second.
struct CivilTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Whole seconds and milliseconds since 1970-01-01 00:00:00 UTC.
std::int64_t EpochSeconds();
std::int64_t EpochMilliseconds();

// The calendar form of a moment (seconds since 1970), in the local time zone
// (localtime_r) or in UTC (gmtime_r). Thread-safe.
CivilTime LocalCivilTime(std::int64_t epochSeconds);
CivilTime UtcCivilTime(std::int64_t epochSeconds);

}  // namespace platform
