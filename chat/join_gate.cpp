#include "chat/join_gate.h"

#include <algorithm>

namespace {

JoinGate::Clock::duration DelayAfter(int failures, JoinGate::Clock::duration longest) {
  if (failures <= 0) return JoinGate::Clock::duration::zero();
  const int doublings = std::min(failures - 1, 16);
  return std::min<JoinGate::Clock::duration>(longest, JoinGate::kFirstDelay * (1 << doublings));
}

}  // namespace

JoinGate::Entry& JoinGate::EntryFor(const std::string& address, Clock::time_point now) {
  auto found = entries_.find(address);
  if (found != entries_.end()) {
    Entry& entry = found->second;
    if (now - entry.lastFailure > kForgetAfter && entry.nextAt <= now) entry = Entry{};
    return entry;
  }
  if (entries_.size() >= kMostTracked) {
    auto quietest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.lastFailure < b.second.lastFailure;
    });
    entries_.erase(quietest);
  }
  return entries_[address];
}

JoinGate::Turn JoinGate::Take(const std::string& address, Clock::time_point now, Clock::duration longest) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.count(address) == 0) return Turn{true, now};
  Entry& entry = EntryFor(address, now);
  const Clock::time_point at = std::max(now, entry.nextAt);
  if (at - now > longest) {
    ++entry.unread;
    return Turn{};
  }
  entry.nextAt = at + DelayAfter(entry.failures, longest);
  return Turn{true, at};
}

std::string JoinGate::Refused(const std::string& address, Clock::time_point now, Clock::duration longest) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = EntryFor(address, now);
  ++entry.failures;
  entry.lastFailure = now;
  const Clock::duration delay = DelayAfter(entry.failures, longest);
  entry.nextAt = std::max(entry.nextAt, now + delay);
  std::string line = "chat: wrong chat password from " + address + " (" + std::to_string(entry.failures) +
                     " in a row; its next join waits " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()) + " ms";
  if (entry.unread > 0) line += "; " + std::to_string(entry.unread) + " more refused unread meanwhile";
  entry.unread = 0;
  return line + ")";
}

void JoinGate::Accepted(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(address);
}

JoinGate& ChatJoinGate() {
  static JoinGate& gate = *new JoinGate;
  return gate;
}
