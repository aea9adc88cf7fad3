#include "chat/join_gate.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

JoinGate::Clock::duration DelayAfter(int failures, JoinGate::Clock::duration longest) {
  if (failures <= 0) return JoinGate::Clock::duration::zero();
  const int doublings = std::min(failures - 1, 16);
  return std::min<JoinGate::Clock::duration>(longest, JoinGate::kFirstDelay * (1 << doublings));
}

std::string Counted(long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

JoinGate::Entry* JoinGate::EntryFor(const std::string& address, Clock::time_point now, bool make) {
  const auto quiet = [&](const Entry& entry) { return now - entry.lastFailure > kForgetAfter && entry.nextAt <= now; };
  Entry* entry = nullptr;
  auto found = entries_.find(address);
  if (found != entries_.end()) {
    entry = &found->second;
  } else {
    if (make && entries_.size() >= kMostTracked) std::erase_if(entries_, [&](const auto& e) { return quiet(e.second); });
    if (entries_.size() >= kMostTracked) entry = &shared_;
    else if (make) entry = &entries_[address];
  }
  if (entry != nullptr && entry->failures > 0 && quiet(*entry)) *entry = Entry{};
  return entry;
}

JoinGate::Turn JoinGate::Take(const std::string& address, Clock::time_point now, Clock::duration longest,
                              int perSecond) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = EntryFor(address, now, false);
  const Clock::time_point own = entry != nullptr ? std::max(now, entry->nextAt) : now;
  // The first turn of every address's at or after `own` that is free.
  const Clock::duration interval =
      std::max(Clock::duration(1), std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                                       std::max(1, perSecond));
  if (interval != interval_) {
    turns_.clear();  // the setting changed: its turns start afresh
    interval_ = interval;
  }
  const Clock::rep step = interval.count();
  turns_.erase(turns_.begin(), turns_.lower_bound(now.time_since_epoch().count() / step));
  Clock::rep turn = (own.time_since_epoch().count() + step - 1) / step;
  for (auto taken = turns_.lower_bound(turn); taken != turns_.end() && *taken == turn; ++taken) ++turn;
  const Clock::time_point at{Clock::duration(turn * step)};
  if (at - now > longest) {
    ++unread_;
    counted_.notify_one();
    return Turn{false, {}, own - now > longest ? Turn::kAddress : Turn::kEveryAddress};
  }
  turns_.insert(turn);
  if (entry != nullptr) entry->nextAt = at + DelayAfter(entry->failures, longest);
  return Turn{true, at, Turn::kNone};
}

void JoinGate::Refused(const std::string& address, Clock::time_point now, Clock::duration longest) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = *EntryFor(address, now, true);
  ++entry.failures;
  entry.lastFailure = now;
  entry.nextAt = std::max(entry.nextAt, now + DelayAfter(entry.failures, longest));
  ++wrongBy_[address];
  counted_.notify_one();
}

void JoinGate::Accepted(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(address);
}

bool JoinGate::SummaryDue(Clock::time_point now) const {
  if (wrongBy_.empty() && unread_ == 0) return false;
  return !lastLine_ || now - *lastLine_ >= kSummaryEvery;
}

std::optional<std::string> JoinGate::Summary(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!SummaryDue(now)) return std::nullopt;
  std::string line = "chat: ";
  if (!wrongBy_.empty()) {
    std::vector<std::pair<std::string, long>> busiest(wrongBy_.begin(), wrongBy_.end());
    std::stable_sort(busiest.begin(), busiest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    long wrong = 0;
    for (const auto& [address, count] : busiest) wrong += count;
    line += Counted(wrong, "wrong chat password", "wrong chat passwords") + " from " +
            Counted(static_cast<long>(busiest.size()), "address", "addresses") + " (";
    for (std::size_t i = 0; i < busiest.size() && i < kNamedInSummary; ++i)
      line += (i == 0 ? "" : ", ") + busiest[i].first + ": " + std::to_string(busiest[i].second);
    if (busiest.size() > kNamedInSummary) line += ", and " + std::to_string(busiest.size() - kNamedInSummary) + " more";
    line += ")";
    if (unread_ > 0) line += "; " + std::to_string(unread_) + " more refused unread";
  } else {
    line += Counted(unread_, "join", "joins") + " from outside refused unread (password checks are slowed)";
  }
  wrongBy_.clear();
  unread_ = 0;
  lastLine_ = now;
  return line;
}

void JoinGate::WriteSummaries(const std::function<void(const std::string&)>& write) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      counted_.wait(lock, [&] { return !wrongBy_.empty() || unread_ > 0; });
      if (lastLine_) counted_.wait_until(lock, *lastLine_ + kSummaryEvery, [] { return false; });
    }
    if (std::optional<std::string> line = Summary(Clock::now())) write(*line);
  }
}

JoinGate& ChatJoinGate() {
  static JoinGate& gate = *[] {
    auto* made = new JoinGate;
    std::thread([made] { made->WriteSummaries([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }); })
        .detach();
    return made;
  }();
  return gate;
}
