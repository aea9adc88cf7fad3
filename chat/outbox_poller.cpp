#include "chat/outbox_poller.h"

#include <algorithm>
#include <string_view>
#include <thread>
#include <vector>

#include "chat/say_router.h"
#include "platform/files.h"
#include "support/caller_names.h"
#include "support/roots.h"

OutboxScanner::OutboxScanner(std::string botsRoot, std::chrono::milliseconds settle, Clock clock)
    : botsRoot_(std::move(botsRoot)), settle_(settle), clock_(std::move(clock)) {}

bool OutboxScanner::Settled(const std::string& path, std::map<std::string, Seen>& next) {
  // The stillness proven is from after the look that first saw this stat
  // to before the look that sees it again: the clock is read on both sides
  // of the lstat, so neither a slow scan nor a pause between the reads
  // makes a file look still for longer than it was.
  const auto before = clock_();
  const platform::FileStat info = platform::Lstat(path);
  if (info.kind != platform::FileKind::File) return false;
  Seen seen{info.size, info.mtimeNs, info.inode, clock_()};
  auto earlier = seen_.find(path);
  if (earlier != seen_.end() && earlier->second.size == seen.size && earlier->second.mtimeNs == seen.mtimeNs &&
      earlier->second.inode == seen.inode)
    seen.since = earlier->second.since;
  next[path] = seen;
  return before - seen.since >= settle_;
}

void SplitOutboxMessage(const std::string& content, std::string& channel, std::string& text) {
  channel.clear();
  text = content;
  if (!content.empty() && content[0] == '#') {
    const size_t lf = content.find('\n');
    std::string header = content.substr(1, lf == std::string::npos ? std::string::npos : lf - 1);
    while (!header.empty() && (header.back() == '\r' || header.back() == ' ')) header.pop_back();
    if (!header.empty() && header.find(' ') == std::string::npos) {
      channel = header;
      text = lf == std::string::npos ? std::string() : content.substr(lf + 1);
    }
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

namespace {

constexpr std::size_t kLongestName = 255;  // of one path component (NAME_MAX)

}  // namespace

std::size_t OutboxScanner::Scan() {
  std::map<std::string, Seen> next;
  std::size_t taken = 0;
  std::vector<platform::DirEntry> bots;
  (void)platform::ListDirectory(botsRoot_, bots);
  for (const platform::DirEntry& home : bots) {
    // A link could lead the poller anywhere; a dot folder or a reserved
    // name is no bot that may speak.
    if (home.kind != platform::FileKind::Dir || home.name.empty() || home.name[0] == '.' ||
        IsReservedCallerName(home.name))
      continue;
    const std::string outbox = botsRoot_ + "/" + home.name + "/outbox";
    if (platform::Lstat(outbox).kind != platform::FileKind::Dir) continue;
    std::vector<platform::DirEntry> entries;
    (void)platform::ListDirectory(outbox, entries);
    std::vector<std::string> names;
    for (const platform::DirEntry& entry : entries)
      if (entry.kind == platform::FileKind::File) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = outbox + "/" + name;
      if (!Settled(path, next)) continue;
      // A name of the longest length keeps room for the suffix by losing
      // its end (two such names that then meet: the second waits a scan).
      constexpr std::string_view kClaimed = ".$taking";
      const std::string claimed =
          outbox + "/" + name.substr(0, std::min(name.size(), kLongestName - kClaimed.size())) + std::string(kClaimed);
      if (!platform::RenameNoReplace(path, claimed).ok()) continue;
      next.erase(path);
      ++taken;
      std::string content;
      platform::ReadOptions claimedFile;
      claimedFile.noFollow = true;
      claimedFile.regularOnly = true;
      claimedFile.maxBytes = kOutboxReadLimit;
      (void)platform::ReadWholeFile(claimed, content, claimedFile);
      (void)platform::RemoveFile(claimed);
      std::string channel, text;
      SplitOutboxMessage(content, channel, text);
      if (!text.empty()) RouteChatLine(home.name, channel, text, true);
    }
  }
  seen_.swap(next);
  return taken;
}

void OutboxPoller() {
  OutboxScanner scanner(BotsDir());
  for (;;) {
    std::this_thread::sleep_for(kOutboxScanPeriod);
    scanner.Scan();
  }
}
