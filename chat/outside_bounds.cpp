#include "chat/outside_bounds.h"

#include <algorithm>

#include "support/main_settings.h"

namespace {

// No setting may raise a bound past this: a typo of extra digits must not
// take the bound away.
constexpr int kMostOutsideBound = 4096;

// Buckets of blocks are swept for refilled ones when a new block would
// make more than this many.
constexpr std::size_t kSweepBlocksPast = 256;

std::atomic<int> LastOutsideLogBytes{kDefaultOutsideLogBytes};

}  // namespace

OutsideChatBounds LoadOutsideChatBounds() {
  OutsideChatBounds bounds;
  // One row per setting: its key, its range and where it goes.
  struct Row {
    const char* key;
    int least;
    int most;
    int OutsideChatBounds::*field;
  };
  static constexpr Row kRows[] = {
      {"chat.outsidelines", 1, kMostOutsideBound, &OutsideChatBounds::linesPerMinute},
      {"chat.outsidetotal", 1, kMostOutsideBound, &OutsideChatBounds::totalPerMinute},
      {"chat.outsidemessage", 512, 65536, &OutsideChatBounds::messageBytes},
      {"chat.outsideheld", 64 << 10, 256 << 20, &OutsideChatBounds::heldBytes},
      {"chat.outsidelog", 64 << 10, 1 << 30, &OutsideChatBounds::logBytes},
      {"chat.joinguesses", 1, 1000, &OutsideChatBounds::guessesPerSecond},
      {"chat.joinfaildelay", 1, 60, &OutsideChatBounds::joinFailDelaySeconds},
  };
  for (const auto& [key, value] : MainSettings())
    for (const Row& row : kRows)
      if (key == row.key) ReadWholeSetting(value, row.least, row.most, bounds.*row.field);
  LastOutsideLogBytes = bounds.logBytes;
  return bounds;
}

int OutsideLogBytes() { return LastOutsideLogBytes.load(); }

bool OutsideLineBudget::Refill(Bucket& bucket, int rate, Clock::time_point now) {
  if (bucket.left < 0) {
    bucket.left = rate;
  } else {
    const double minutes = std::chrono::duration<double, std::ratio<60>>(now - bucket.filledAt).count();
    bucket.left = std::min<double>(rate, bucket.left + std::max(0.0, minutes) * rate);
  }
  bucket.filledAt = now;
  return bucket.left >= 1;
}

void OutsideLineBudget::DropFull(int perMinute, Clock::time_point now) {
  const auto refilled = [&](const Bucket& bucket) {
    const double minutes = std::chrono::duration<double, std::ratio<60>>(now - bucket.filledAt).count();
    return bucket.left + minutes * perMinute >= perMinute;
  };
  std::erase_if(blocks_, [&](const auto& entry) { return refilled(entry.second); });
}

std::optional<std::string> OutsideLineBudget::Take(const std::string& block, int perMinute, int totalPerMinute,
                                                   Clock::time_point now) {
  perMinute = std::max(1, perMinute);
  totalPerMinute = std::max(1, totalPerMinute);
  std::lock_guard<std::mutex> lock(mutex_);
  if (blocks_.size() >= kSweepBlocksPast && blocks_.count(block) == 0) DropFull(perMinute, now);
  Bucket& own = blocks_[block];
  const bool ownLeft = Refill(own, perMinute, now);
  const bool totalLeft = Refill(total_, totalPerMinute, now);
  if (!ownLeft)
    return "too many messages: peers from your address may send " + std::to_string(perMinute) +
           " a minute (chat.outsidelines); this one was not delivered";
  if (!totalLeft)
    return "too many messages from outside this machine: all its outside peers together may send " +
           std::to_string(totalPerMinute) + " a minute (chat.outsidetotal); this one was not delivered";
  TakeOne(own);
  TakeOne(total_);
  return std::nullopt;
}

OutsideLineBudget& OutsideLines() {
  static OutsideLineBudget& budget = *new OutsideLineBudget;
  return budget;
}
