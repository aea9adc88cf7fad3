#include "platform/clock.h"

#include <time.h>

namespace platform {

namespace {

CivilTime FromTm(const struct tm& t) {
  return CivilTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

}  // namespace

std::int64_t EpochSeconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

std::int64_t EpochMilliseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

CivilTime LocalCivilTime(std::int64_t epochSeconds) {
  time_t t = static_cast<time_t>(epochSeconds);
  struct tm parts {};
  ::localtime_r(&t, &parts);
  return FromTm(parts);
}

CivilTime UtcCivilTime(std::int64_t epochSeconds) {
  time_t t = static_cast<time_t>(epochSeconds);
  struct tm parts {};
  ::gmtime_r(&t, &parts);
  return FromTm(parts);
}

}  // namespace platform
