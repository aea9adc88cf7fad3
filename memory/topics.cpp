#include "memory/topics.h"

#include <algorithm>
#include <cstring>

#include "memory/context_index.h"
#include "memory/journal_format.h"
#include "memory/journal_io.h"

namespace {

constexpr std::size_t kRecentTopics = 64;

// Sorted removed ranges. Every offset list of a context (the record table,
// topic memos) is in offset order, since records are
// filed as they are appended and keep their order when others go; a walk
// down such a list moves through the ranges once.
struct Cuts {
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> ends;
  std::vector<std::uint64_t> shiftAfter;  // bytes removed up to the end of range i

  // The number of ranges that start at or before the offset.
  std::size_t RangesUpTo(std::uint64_t offset) const {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin());
  }
  bool Removed(std::uint64_t offset) const { return std::binary_search(starts.begin(), starts.end(), offset); }
  std::uint64_t Shift(std::uint64_t offset) const {
    const std::size_t k = RangesUpTo(offset);
    return k == 0 ? 0 : shiftAfter[k - 1];
  }
};

template <class T, class OffsetOf>
void Compact(std::vector<T>& list, const Cuts& cuts, OffsetOf offsetOf) {
  // Everything before the first range stays as it is.
  auto first = std::lower_bound(list.begin(), list.end(), cuts.starts.front(),
                                [&](T& item, std::uint64_t start) { return offsetOf(item) < start; });
  std::size_t kept = static_cast<std::size_t>(first - list.begin());
  std::size_t k = 0;
  std::uint64_t previous = 0;
  for (std::size_t i = kept; i < list.size(); ++i) {
    std::uint64_t& offset = offsetOf(list[i]);
    if (offset < previous) k = 0;  // out of order: search afresh
    previous = offset;
    while (k < cuts.starts.size() && cuts.starts[k] <= offset) ++k;
    if (k > 0 && cuts.starts[k - 1] == offset) continue;
    if (k > 0) offset -= cuts.shiftAfter[k - 1];
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.resize(kept);
}

// Drops the removed records from the record table, moves the rest to
// their new offsets, renumbers the postings and the positions of the
// topics that lost memos.
void UpdateRecords(MemoryContext& context, const Cuts& cuts, const std::vector<Topic*>& losers) {
  std::vector<RecordEntry>& entries = context.records.entries();
  std::vector<std::uint32_t> renumbered(entries.size(), kNoRecord);
  std::size_t kept = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    RecordEntry entry = entries[i];
    while (k < cuts.starts.size() && cuts.starts[k] <= entry.offset) ++k;
    if (k > 0 && cuts.starts[k - 1] == entry.offset) continue;
    if (k > 0) entry.offset -= cuts.shiftAfter[k - 1];
    renumbered[i] = static_cast<std::uint32_t>(kept);
    entries[kept++] = entry;
  }
  entries.resize(kept);
  context.postings.Renumber(renumbered);
  for (Topic* topic : losers) {
    for (std::uint32_t i = 0; i < topic->memos.size(); ++i) context.records.Find(topic->memos[i].offset)->index = i;
  }
}

}  // namespace

Topic* FindTopic(MemoryContext& context, const std::string& name) {
  ContextHold hold(context);
  auto it = context.topics.find(name);
  return it == context.topics.end() ? nullptr : it->second.get();
}

std::vector<std::string> ListTopics(MemoryContext& context) {
  ContextHold hold(context);
  std::vector<std::string> names;
  names.reserve(context.topics.size());
  for (const auto& entry : context.topics) names.push_back(entry.first);
  return names;
}

std::uint64_t TopicMemoCount(MemoryContext& context, const std::string& name) {
  const Topic* topic = FindTopic(context, name);
  return topic == nullptr ? 0 : topic->memos.size();
}

std::string RecordText(const MemoryContext& context, std::uint64_t offset) {
  if (offset > context.used || context.used - offset < 8) return "";
  const std::uint32_t length = ReadU32(context.arena.data() + offset + 4);
  if (length > context.used - offset - 8) return "";
  return std::string(context.arena.data() + offset + 8, length);
}

std::vector<std::string> ReadRecordKeywords(const MemoryContext& context, std::uint64_t offset) {
  RecordView record;
  if (!ParseRecord(context.arena.data(), context.used, offset, record)) return {};
  return std::vector<std::string>(record.keywords.begin(), record.keywords.end());
}

std::vector<MemoListing> ListMemos(MemoryContext& context, const std::string& name) {
  ContextHold hold(context);
  std::vector<MemoListing> memos;
  const Topic* topic = FindTopic(context, name);
  if (topic == nullptr) return memos;
  for (std::size_t i = 0; i < topic->memos.size(); ++i) {
    memos.push_back({i + 1, topic->memos[i].kind, RecordText(context, topic->memos[i].offset)});
  }
  return memos;
}

bool GetMemo(MemoryContext& context, const std::string& name, std::uint64_t index, std::string& text,
             std::uint32_t& kind) {
  ContextHold hold(context);
  const Topic* topic = FindTopic(context, name);
  if (topic == nullptr || index >= topic->memos.size()) return false;
  text = RecordText(context, topic->memos[index].offset);
  kind = topic->memos[index].kind;
  return true;
}

std::string TopicText(MemoryContext& context, const std::string& name) {
  ContextHold hold(context);
  const Topic* topic = FindTopic(context, name);
  std::string text;
  if (topic == nullptr) return text;
  for (std::size_t i = 0; i < topic->memos.size(); ++i) {
    if (i > 0) text += "\n";
    text += RecordText(context, topic->memos[i].offset);
  }
  return text;
}

void TouchTopic(MemoryContext& context, const std::string& name) {
  auto& recent = context.recentTopics;
  auto at = std::find(recent.begin(), recent.end(), name);
  if (at != recent.end()) recent.erase(at);
  recent.insert(recent.begin(), name);
  if (recent.size() > kRecentTopics) recent.resize(kRecentTopics);
}

void DropTopic(MemoryContext& context, const std::string& name) {
  auto it = context.topics.find(name);
  if (it == context.topics.end()) return;
  context.topics.erase(it);
  auto recent = std::find(context.recentTopics.begin(), context.recentTopics.end(), name);
  if (recent != context.recentTopics.end()) context.recentTopics.erase(recent);
}

bool RemoveRecords(MemoryContext& context, std::vector<std::uint64_t> offsets) {
  ContextHold hold(context);
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  Cuts cuts;
  RecordView record;
  std::uint64_t removed = 0;
  for (std::uint64_t offset : offsets) {
    if (!ParseRecord(context.arena.data(), context.used, offset, record)) continue;
    removed += record.length;
    cuts.starts.push_back(offset);
    cuts.ends.push_back(offset + record.length);
    cuts.shiftAfter.push_back(removed);
  }
  if (cuts.starts.empty()) return true;

  // The new journal, written to disk before anything in RAM changes.
  std::string compacted = JournalBytes(context, 0);
  compacted.reserve(kJournalMagicSize + context.used - removed);
  std::uint64_t from = 0;
  for (std::size_t i = 0; i < cuts.starts.size(); ++i) {
    compacted.append(context.arena.data() + from, cuts.starts[i] - from);
    from = cuts.ends[i];
  }
  compacted.append(context.arena.data() + from, context.used - from);
  if (!context.journalPath.empty() && !RewriteJournal(context, compacted)) return false;

  std::vector<Topic*> losers;
  for (std::uint64_t start : cuts.starts) {
    const RecordEntry* place = context.records.Find(start);
    if (place != nullptr && std::find(losers.begin(), losers.end(), place->topic) == losers.end()) {
      losers.push_back(place->topic);
    }
  }
  // One pass over every list: removed records drop out, later ones shift.
  for (auto& [name, topic] : context.topics) {
    Compact(topic->memos, cuts, [](MemoRef& ref) -> std::uint64_t& { return ref.offset; });
  }
  UpdateRecords(context, cuts, losers);
  context.vectors.Compact([&](std::uint64_t offset, std::uint64_t& to) {
    if (cuts.Removed(offset)) return false;
    to = offset - cuts.Shift(offset);
    return true;
  });
  context.used = compacted.size() - kJournalMagicSize;
  context.arena.Write(0, compacted.data() + kJournalMagicSize, context.used);
  // Topics left without memos are gone: a topic exists while it has one
  // (its `records` entries went with its memos).
  for (auto it = context.topics.begin(); it != context.topics.end();) {
    if (!it->second->memos.empty()) {
      ++it;
      continue;
    }
    const std::string name = it->first;
    ++it;
    ClearTopicFiveW(context, name);
    DropTopic(context, name);
  }
  return true;
}

DeleteOutcome DeleteMemo(MemoryContext& context, const std::string& name, std::uint64_t index) {
  ContextHold hold(context);
  const Topic* topic = FindTopic(context, name);
  if (topic == nullptr || index >= topic->memos.size()) return DeleteOutcome::NotFound;
  if (!RemoveRecords(context, {topic->memos[index].offset})) return DeleteOutcome::NotRewritten;
  if (FindTopic(context, name) != nullptr) ReindexTopicFiveW(context, name);
  return DeleteOutcome::Deleted;
}

DeleteOutcome DeleteTopic(MemoryContext& context, const std::string& name) {
  ContextHold hold(context);
  const Topic* topic = FindTopic(context, name);
  if (topic == nullptr) return DeleteOutcome::NotFound;
  std::vector<std::uint64_t> offsets;
  for (const MemoRef& memo : topic->memos) offsets.push_back(memo.offset);
  return RemoveRecords(context, offsets) ? DeleteOutcome::Deleted : DeleteOutcome::NotRewritten;
}

ReplaceOutcome ReplaceTopic(MemoryContext& context, const std::string& name, const std::vector<std::string>& keywords,
                            const std::string& text, const std::vector<float>& vector) {
  ContextHold hold(context);
  std::vector<std::uint64_t> old;
  if (const Topic* topic = FindTopic(context, name)) {
    for (const MemoRef& memo : topic->memos) old.push_back(memo.offset);
  }
  if (AppendMemoryRecord(context, name, keywords, text, 0, vector) == kAppendFailed) return ReplaceOutcome::NotStored;
  if (old.empty()) return ReplaceOutcome::Stored;
  if (!RemoveRecords(context, old)) return ReplaceOutcome::OldKept;
  ReindexTopicFiveW(context, name);
  return ReplaceOutcome::Stored;
}
