#include "vcstore/timeline_tail.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

#include "support/disk_io.h"
#include "support/paths.h"
#include "vcstore/history.h"
#include "vcstore/node.h"

namespace {

// Calls take(line) for every line of a log's bytes as ReadTimeline takes
// it: split at line feeds, a carriage return before one dropped, empty
// lines left out.
template <typename Take>
void ForEachTimelineLine(std::string_view bytes, Take&& take) {
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    std::string_view line = bytes.substr(0, lf);
    bytes = lf == std::string_view::npos ? std::string_view() : bytes.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) take(line);
  }
}

// The newest `capacity` lines of logs handed whole, as views into their
// bytes: a heap whose front is the oldest kept. `dropped` once a line is
// left out, as Keep says.
void KeepNewestViews(std::vector<std::string_view>& heap, std::size_t capacity, bool& dropped,
                     std::string_view bytes) {
  const std::greater<std::string_view> newer;
  ForEachTimelineLine(bytes, [&](std::string_view line) {
    if (heap.size() < capacity) {
      heap.push_back(line);
      std::push_heap(heap.begin(), heap.end(), newer);
      return;
    }
    dropped = true;
    if (line <= heap.front()) return;
    std::pop_heap(heap.begin(), heap.end(), newer);
    heap.back() = line;
    std::push_heap(heap.begin(), heap.end(), newer);
  });
}

}  // namespace

void TimelineTail::Keep(Lines& lines, bool& dropped, std::string_view bytes) {
  ForEachTimelineLine(bytes, [&](std::string_view line) {
    if (lines.size() < kCapacity) {
      lines.emplace(line);
      return;
    }
    dropped = true;
    if (line <= *lines.begin()) return;
    lines.erase(lines.begin());
    lines.emplace(line);
  });
}

bool TimelineTail::Append(const std::string& logFolder, std::string_view text, const std::function<bool()>& write) {
  std::lock_guard<std::mutex> hold(mutex_);
  const bool written = write();
  switch (state_) {
    case State::kUnbuilt:
      break;
    case State::kBuilding:
      if (written) {
        pending_[JoinPath(logFolder, DirectoryEvolutionLogName)] += text;
      } else {
        staleWhileBuilding_ = true;
      }
      break;
    case State::kBuilt:
      if (written) {
        Keep(lines_, dropped_, text);
      } else {
        state_ = State::kUnbuilt;
        lines_.clear();
      }
      break;
  }
  return written;
}

void TimelineTail::MarkStale() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (state_ == State::kBuilding) {
    staleWhileBuilding_ = true;
    return;
  }
  state_ = State::kUnbuilt;
  lines_.clear();
}

void TimelineTail::Build(const std::string& mirrorBase) {
  std::lock_guard<std::mutex> building(build_);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (state_ == State::kBuilt && base_ == mirrorBase) return;
    state_ = State::kBuilding;
    staleWhileBuilding_ = false;
    pending_.clear();
  }
  Lines lines;
  bool dropped = false;
  if (!mirrorBase.empty() && PathExists(mirrorBase)) {
    // The walk as ReadTimeline makes it; only the reads take the lock.
    std::vector<std::string> logs;
    FindEvolutionLogs(mirrorBase, std::string(), logs);
    std::string bytes;
    for (const std::string& log : logs) {
      const std::string path = JoinPath(mirrorBase, log);
      bool read = false;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        read = ReadHistoryLog(path, bytes);
        pending_.erase(path);  // what was appended to it so far is in what was read
      }
      if (read) Keep(lines, dropped, bytes);
    }
  }
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& [log, text] : pending_) Keep(lines, dropped, text);
  EndBuild(mirrorBase, std::move(lines), dropped, !staleWhileBuilding_);
}

void TimelineTail::BuildFrom(const std::string& mirrorBase, const std::function<bool(const LogBytes&)>& read) {
  std::lock_guard<std::mutex> building(build_);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    state_ = State::kBuilding;
    staleWhileBuilding_ = false;
    pending_.clear();
  }
  // The lines kept are chosen among views of the logs read, and only they
  // are copied: a log's line newer than those kept so far costs no string
  // made and let go of.
  std::vector<std::string_view> newest;
  newest.reserve(kCapacity);
  bool dropped = false;
  const bool whole =
      read([&](std::string_view bytes) { KeepNewestViews(newest, kCapacity, dropped, bytes); });
  Lines lines;
  for (std::string_view line : newest) lines.emplace(line);
  std::lock_guard<std::mutex> hold(mutex_);
  // Any append since the build began, written or not, may lie in what was
  // read or not: nothing tells which.
  EndBuild(mirrorBase, std::move(lines), dropped, whole && pending_.empty() && !staleWhileBuilding_);
}

void TimelineTail::EndBuild(const std::string& mirrorBase, Lines lines, bool dropped, bool clean) {
  pending_.clear();
  staleWhileBuilding_ = false;
  if (!clean) {
    state_ = State::kUnbuilt;
    lines_.clear();
    return;
  }
  state_ = State::kBuilt;
  base_ = mirrorBase;
  lines_ = std::move(lines);
  dropped_ = dropped;
}

bool TimelineTail::Newest(const std::string& mirrorBase, std::size_t limit, std::vector<std::string>& lines) const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (state_ != State::kBuilt || base_ != mirrorBase || (limit > lines_.size() && dropped_)) return false;
  lines.clear();
  auto from = lines_.begin();
  if (limit < lines_.size()) std::advance(from, static_cast<std::ptrdiff_t>(lines_.size() - limit));
  lines.assign(from, lines_.end());
  return true;
}
