// The five-W and temporal lookups: w5/frame, who/when/where/why, temporal,
// chain, and w5build, which fills the "<context>_w5" shadow context.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "memory/context.h"
#include "memory/context_index.h"
#include "memory/five_w.h"
#include "memory/registry.h"
#include "memory/tokens.h"
#include "memory/topics.h"
#include "memory/verb_support.h"
#include "support/text.h"

namespace {

std::string FiveWSection(const std::vector<std::string>& words, const char* dimension) {
  std::string line = std::string("  ") + dimension + ":";
  if (words.empty()) return line + " (none)\n";
  for (const std::string& word : words) line += " " + word;
  return line + "\n";
}

FiveWDimension DimensionNamed(const std::string& dimension) {
  if (dimension == "who") return kWho;
  if (dimension == "when") return kWhen;
  if (dimension == "where") return kWhere;
  return kWhy;
}

bool AllLowerLetters(const std::string& word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

struct TemporalEvent {
  std::string topic;
  std::uint64_t number;
  std::string marker;
  std::string bridge;
};

std::vector<TemporalEvent> TemporalChain(const MemoryContext& context, const std::vector<std::string>& keywords) {
  std::map<std::uint64_t, std::string> byOffset;  // the first marker seen for a record wins
  for (const std::string& keyword : keywords) {
    ForEachTemporalOccurrence(context, keyword, [&](const RecordEntry& record, std::string_view marker) {
      byOffset.emplace(record.offset, std::string(marker));
    });
  }
  std::vector<std::pair<std::uint64_t, std::string>> dated;
  for (const auto& [offset, marker] : byOffset) {
    if (marker[0] != '~') dated.emplace_back(offset, marker);
  }
  std::vector<TemporalEvent> events;
  for (const auto& [offset, marker] : byOffset) {
    const RecordEntry* place = context.records.Find(offset);
    if (place == nullptr) continue;
    TemporalEvent event{place->topic->name, place->index + 1ull, marker, ""};
    if (marker[0] == '~') {
      auto at = std::lower_bound(dated.begin(), dated.end(), offset,
                                 [](const auto& entry, std::uint64_t o) { return entry.first < o; });
      const std::string before = at == dated.begin() ? "?" : std::prev(at)->second;
      const std::string after = at == dated.end() ? "?" : at->second;
      event.bridge = "[" + before + " .. " + after + "]";
    }
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace

std::string FrameVerb(const ContextRequest& request) {
  MemoryContext& context = OpenContextDir(request.console, request.context);
  ContextHold hold(context);
  if (TopicMemoCount(context, request.arg) == 0) return NoMemory(request.arg, request.context);
  const std::string& topic = request.arg;
  return "OK: wwwww of '" + topic + "'\n" + FiveWSection(TopicFiveWWords(context, topic, kWho), "who") +
         FiveWSection(TopicKeywords(context, topic), "what") +
         FiveWSection(TopicFiveWWords(context, topic, kWhen), "when") +
         FiveWSection(TopicFiveWWords(context, topic, kWhere), "where") +
         FiveWSection(TopicFiveWWords(context, topic, kWhy), "why");
}

std::string FiveWLookupVerb(const ContextRequest& request) {
  MemoryContext& context = OpenContextDir(request.console, request.context);
  ContextHold hold(context);
  const std::string& dimension = request.verb;
  const std::string q = ToLowerCopy(request.arg);
  std::vector<std::string> topics;
  std::unordered_set<std::string> kept;
  const FiveWDimension asked = DimensionNamed(dimension);
  for (std::uint32_t id = 0; id < context.webTopics.size(); ++id) {
    if (context.webTopics[id].empty() || !context.fiveWWords.Word(id).starts_with(q)) continue;
    for (const WebTopic on : context.webTopics[id]) {
      if (on.dimension() == asked && kept.insert(on.topic()->name).second) topics.push_back(on.topic()->name);
    }
  }
  if (topics.empty()) {
    return "ERROR: nothing on the '" + dimension + "' web for '" + request.arg + "' in context '" + request.context +
           "'";
  }
  std::string reply = "OK: " + std::to_string(topics.size()) + " topic(s) on " + dimension + " '" + request.arg + "':\n";
  for (const std::string& topic : topics) reply += "  " + topic + "\n";
  return reply;
}

std::string TemporalVerb(const ContextRequest& request) {
  MemoryContext& context = OpenContextDir(request.console, request.context);
  ContextHold hold(context);
  std::string lines;
  std::size_t count = 0;
  ForEachTemporalOccurrence(context, request.arg, [&](const RecordEntry& record, std::string_view marker) {
    ++count;
    lines.append("  ").append(record.topic->name).append("#").append(std::to_string(record.index + 1ull));
    lines.append("  ").append(marker).append("\n");
  });
  if (count == 0) {
    return "ERROR: nothing on the temporal web for '" + request.arg + "' in context '" + request.context + "'";
  }
  return "OK: " + std::to_string(count) + " temporal occurrence(s) of '" + request.arg + "':\n" + lines;
}

std::string ChainVerb(const ContextRequest& request) {
  MemoryContext& context = OpenContextDir(request.console, request.context);
  ContextHold hold(context);
  const std::string word = ToLowerCopy(request.arg);
  std::vector<std::string> keywords = {word};
  if (word.size() >= 3 && AllLowerLetters(word)) {
    const Relatives relatives = RelatedInContext(word, request.context);
    MergeUnique(keywords, relatives.sem);
    MergeUnique(keywords, relatives.them);
  }
  const std::vector<TemporalEvent> events = TemporalChain(context, keywords);
  if (events.empty()) return "ERROR: no temporal chain for '" + request.arg + "' in context '" + request.context + "'";
  std::string reply = "OK: temporal chain for '" + request.arg + "' (" + std::to_string(keywords.size()) +
                      " keyword(s) bridged -> " + std::to_string(events.size()) + " event(s)):\n";
  for (const TemporalEvent& event : events) {
    reply += "  " + event.topic + "#" + std::to_string(event.number) + "  " + event.marker;
    if (event.marker[0] == '~') reply += "  " + event.bridge;
    reply += "\n";
  }
  return reply;
}

std::string FrameBuildVerb(const ContextRequest& request) {
  MemoryContext& source = OpenContextDir(request.console, request.context);
  const std::string shadowName = request.context + "_w5";
  MemoryContext& shadow = OpenContextDir(request.console, shadowName);
  ContextHold holdSource(source);
  ContextHold holdShadow(shadow);
  for (const std::string& topic : ListTopics(shadow)) {
    if (HasPrefix(topic, "who_") || HasPrefix(topic, "when_") || HasPrefix(topic, "where_") ||
        HasPrefix(topic, "why_")) {
      return "ERROR: shadow '" + shadowName + "' already carries a W layer " + kDash +
             " delete its W topics to rebuild";
    }
  }
  std::uint64_t rows = 0, memos = 0, failed = 0;
  const std::vector<std::string> topics = ListTopics(source);
  for (const std::string& topic : topics) {
    for (const MemoListing& memo : ListMemos(source, topic)) {
      ++memos;
      const FiveWWords words = ExtractFiveW(topic, memo.text);
      const std::string label = "[" + topic + "#" + std::to_string(memo.number) + "] " + memo.text;
      const std::uint32_t kind = memo.kind & ~kVectorFlag;
      for (auto [dimension, list] : {std::pair{"who", &words.who}, std::pair{"when", &words.when},
                                     std::pair{"where", &words.where}, std::pair{"why", &words.why}}) {
        for (const std::string& word : *list) {
          if (AppendMemoryRecord(shadow, std::string(dimension) + "_" + word, {word}, label, kind) == kAppendFailed) {
            ++failed;
          } else {
            ++rows;
          }
        }
      }
    }
  }
  std::string reply = "OK: shadow '" + shadowName + "' built " + kDash + " " + std::to_string(rows) +
                      " frame rows from " + std::to_string(memos) + " memos across " + std::to_string(topics.size()) +
                      " topics (" + std::to_string(shadow.topics.size()) + " W topics)";
  if (failed > 0) {
    if (rows == 0) return "ERROR: shadow '" + shadowName + "' not built " + kDash + " " + shadow.lastError;
    reply += "\nWARNING: " + std::to_string(failed) + " frame row(s) not stored (" + shadow.lastError + ")";
  }
  return reply;
}
