// memory.keyword: direct hits of one word (widened by the thesaurus rungs
// when it knows relatives) and the coverage ranking of several words.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "memory/abstract_words.h"
#include "memory/context.h"
#include "memory/embed_client.h"
#include "memory/journal_format.h"
#include "memory/semantic_search.h"
#include "memory/registry.h"
#include "memory/tokens.h"
#include "memory/verb_support.h"
#include "support/text.h"

namespace {

// Kinds never reached through a relative: example, constraint, reference,
// state.
constexpr std::uint32_t kRungExcludedKinds = 0xE10;
constexpr std::size_t kRungLimit = 12;

// A memo a keyword leads to; the topic's name lives as long as the topic.
struct KeywordHit {
  const std::string* topic;
  std::uint64_t number;
  std::uint32_t kind;
  std::uint32_t record;  // its number in the context's record table
};

KeywordHit HitOf(const MemoryContext& context, std::uint32_t record) {
  const RecordEntry& entry = context.records[record];
  return {&entry.topic->name, entry.index + 1ull, entry.topic->memos[entry.index].kind, record};
}

// Calls visit with each hit of the keyword, in posting order, while it
// answers true.
template <typename Visit>
void ForEachKeywordHit(const MemoryContext& context, const std::string& keyword, const Visit& visit) {
  const PostingList* records = context.postings.Find(keyword);
  if (records == nullptr) return;
  for (std::uint32_t record : *records) {
    if (!visit(HitOf(context, record))) return;
  }
}

std::vector<KeywordHit> FindKeywordHits(const MemoryContext& context, const std::string& keyword) {
  std::vector<KeywordHit> hits;
  ForEachKeywordHit(context, keyword, [&](const KeywordHit& hit) {
    hits.push_back(hit);
    return true;
  });
  return hits;
}

// Appends "<topic>#<n> [<kinds>]".
void AppendHit(std::string& out, const KeywordHit& hit) {
  char number[24] = "#";
  char* end = std::to_chars(number + 1, number + sizeof number - 2, hit.number).ptr;
  *end++ = ' ';
  *end++ = '[';
  out.append(*hit.topic).append(number, static_cast<std::size_t>(end - number));
  if ((hit.kind & ~kVectorFlag) == 0) {
    out.append("untyped]");
  } else {
    out.append(MemoKindsShown(hit.kind)).append("]");
  }
}

// The hits of a reply that show their memo's first line: as many as a
// reader takes in (the workstation shows as many texts); a word with
// thousands of hits still answers in a fraction of a millisecond.
constexpr std::size_t kHitsWithText = 20;

// Appends " — <first line>" of the memo whose record is at offset.
void AppendFirstLine(std::string& out, const MemoryContext& context, std::uint64_t offset) {
  RecordView view;
  if (!ParseRecord(context.arena.data(), context.used, offset, view)) return;
  out.append(" ").append(kDash).append(" ").append(MemoPreview(view.text));
}

// A memo by its record's number (one record per memo): a word with
// thousands of direct hits costs one decoded list and no set of its own.
using MemoKeys = std::unordered_set<std::uint32_t>;

struct Pick {
  KeywordHit hit;
  std::string via;
};

// What a rung may no longer show: the direct hits (the keyword's postings,
// in record order) and what an earlier rung picked.
struct Seen {
  std::vector<std::uint32_t> direct;
  MemoKeys picked;
  bool Has(std::uint32_t record) const {
    if (picked.count(record) != 0) return true;
    return std::binary_search(direct.begin(), direct.end(), record);
  }
};

// One rung: each related word's hits not seen before and not of an
// excluded kind (at most 12 per word), then taken in turns across the
// words up to 12 in all.
std::vector<Pick> CascadeRung(const MemoryContext& context, const std::vector<std::string>& related, Seen& seen) {
  std::vector<std::vector<Pick>> lists;
  MemoKeys taken;
  for (const std::string& word : related) {
    std::vector<Pick> list;
    ForEachKeywordHit(context, word, [&](const KeywordHit& hit) {
      if ((hit.kind & kRungExcludedKinds) == 0 && !seen.Has(hit.record) && taken.insert(hit.record).second) {
        list.push_back({hit, word});
      }
      return list.size() < kRungLimit;
    });
    if (!list.empty()) lists.push_back(std::move(list));
  }
  std::vector<Pick> picked;
  for (std::size_t i = 0; picked.size() < kRungLimit; ++i) {
    bool any = false;
    for (const auto& list : lists) {
      if (i >= list.size()) continue;
      any = true;
      picked.push_back(list[i]);
      if (picked.size() == kRungLimit) break;
    }
    if (!any) break;
  }
  for (const Pick& pick : picked) seen.picked.insert(pick.hit.record);
  return picked;
}

bool AllLowerLetters(const std::string& word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string SingleWordSearch(const MemoryContext& context, const ContextRequest& request) {
  const std::vector<KeywordHit> direct = FindKeywordHits(context, request.arg);
  std::vector<std::pair<const char*, std::vector<Pick>>> rungs;
  const std::string word = ToLowerCopy(request.arg);
  const Relatives relatives =
      word.size() >= 3 && AllLowerLetters(word) ? RelatedInContext(word, request.context) : Relatives();
  if (!relatives.sem.empty() || !relatives.them.empty()) {
    Seen seen;
    if (const PostingList* direct = context.postings.Find(request.arg)) seen.direct = direct->Numbers();
    for (auto [name, list] : {std::pair{"semantic", &relatives.sem}, std::pair{"thematic", &relatives.them}}) {
      std::vector<Pick> picked = CascadeRung(context, *list, seen);
      if (!picked.empty()) rungs.emplace_back(name, std::move(picked));
    }
  }
  if (direct.empty() && rungs.empty()) {
    return "ERROR: keyword '" + request.arg + "' not in context '" + request.context + "'";
  }
  std::string reply = "OK: " + std::to_string(direct.size()) + " memo hit(s):";
  reply.reserve(reply.size() + direct.size() * 40);
  std::size_t shown = 0;
  for (const KeywordHit& hit : direct) {
    reply += "\n  ";
    AppendHit(reply, hit);
    if (shown++ < kHitsWithText) AppendFirstLine(reply, context, context.records[hit.record].offset);
  }
  for (const auto& [name, picks] : rungs) {
    reply += std::string("\n  ") + name + ":";
    for (const Pick& pick : picks) {
      reply += "\n    ";
      AppendHit(reply, pick.hit);
      reply.append(" (via ").append(pick.via).append(")");
      if (shown++ < kHitsWithText) AppendFirstLine(reply, context, context.records[pick.hit.record].offset);
    }
  }
  return reply;
}

std::string CoverageRanking(const MemoryContext& context, const ContextRequest& request,
                            const std::vector<std::string>& terms) {
  struct Ranked {
    KeywordHit hit;
    std::uint64_t count;
    // The topic name's first 16 bytes, zero-padded, as two big-endian
    // numbers: most comparisons of the sort end on them without reading
    // the names (a string compare through two pointers per comparison was
    // most of a query of a few thousand hits).
    std::uint64_t head, next;
  };
  auto nameKey = [](const std::string& name, std::size_t from) {
    std::uint64_t key = 0;
    for (std::size_t i = from; i < from + 8; ++i) key = key << 8 | (i < name.size() ? std::uint8_t(name[i]) : 0u);
    return key;
  };
  // The records of every term, merged (each list is in record order), then
  // counted: a run of one record is one memo and its length the terms it
  // covers.
  std::vector<std::uint32_t> records, merged;
  for (const std::string& term : terms) {
    const PostingList* list = context.postings.Find(term);
    if (list == nullptr) continue;
    merged.resize(records.size() + list->size());
    std::merge(records.begin(), records.end(), list->begin(), list->end(), merged.begin());
    records.swap(merged);
  }
  std::vector<Ranked> ranked;
  ranked.reserve(records.size());
  for (std::size_t i = 0; i < records.size();) {
    std::size_t end = i + 1;
    while (end < records.size() && records[end] == records[i]) ++end;
    const KeywordHit hit = HitOf(context, records[i]);
    ranked.push_back({hit, static_cast<std::uint64_t>(end - i), nameKey(*hit.topic, 0), nameKey(*hit.topic, 8)});
    i = end;
  }
  if (ranked.empty()) return "ERROR: no term of '" + request.arg + "' in context '" + request.context + "'";
  // By count, highest first; equal counts by topic name (its bytes as
  // unsigned, as std::string compares them), then number.
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    if (a.hit.topic != b.hit.topic) {
      const int order = a.hit.topic->compare(*b.hit.topic);
      if (order != 0) return order < 0;
    }
    return a.hit.number < b.hit.number;
  });
  const std::string termCount = std::to_string(terms.size());
  std::string reply = "OK: " + std::to_string(ranked.size()) + " memo(s) ranked by coverage of " + termCount + " terms:";
  reply.reserve(reply.size() + ranked.size() * 40);
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    const Ranked& row = ranked[i];
    reply += "\n  ";
    AppendHit(reply, row.hit);
    reply.append(" (").append(std::to_string(row.count)).append("/").append(termCount).append(")");
    if (i < kHitsWithText) AppendFirstLine(reply, context, context.records[row.hit.record].offset);
  }
  return reply;
}

constexpr std::size_t kFusedCandidates = 30;
constexpr std::size_t kFusedRowsShown = 20;
constexpr double kFusionConstant = 60;

std::string Kinds(std::uint32_t kind) {
  return (kind & ~kVectorFlag) == 0 ? std::string("untyped") : MemoKindsShown(kind);
}

// Reciprocal rank fusion of the coverage ranking and the nearest vectors;
// empty when neither yields a row.
std::string FusedKeywordSearch(const MemoryContext& context, const std::vector<std::string>& terms,
                               const std::vector<float>& query) {
  struct Row {
    std::string topic;
    std::uint64_t number = 0;
    std::uint32_t kind = 0;
    std::uint64_t offset = 0;  // the record's
    double score = 0;
    bool keyword = false, semantic = false;
  };
  // Keyword list: coverage counts, keys in byte order, then stably by count.
  std::map<std::string, std::pair<KeywordHit, std::uint64_t>> counted;
  for (const std::string& term : terms) {
    for (const KeywordHit& hit : FindKeywordHits(context, term)) {
      auto [it, fresh] = counted.try_emplace(*hit.topic + "#" + std::to_string(hit.number), hit, 0);
      ++it->second.second;
    }
  }
  std::vector<std::pair<std::string, std::pair<KeywordHit, std::uint64_t>>> keywordList(counted.begin(), counted.end());
  std::stable_sort(keywordList.begin(), keywordList.end(),
                   [](const auto& a, const auto& b) { return a.second.second > b.second.second; });
  std::map<std::string, Row> rows;
  for (std::size_t r = 0; r < keywordList.size(); ++r) {
    const KeywordHit& hit = keywordList[r].second.first;
    Row& row = rows[keywordList[r].first];
    row.topic = *hit.topic;
    row.number = hit.number;
    row.kind = hit.kind;
    row.offset = context.records[hit.record].offset;
    row.score += 1.0 / (double(r) + kFusionConstant + 1);
    row.keyword = true;
  }
  const std::vector<ScoredRecord> nearest = NearestVectors(context, query, kFusedCandidates);
  for (std::size_t r = 0; r < nearest.size(); ++r) {
    LocatedRecord located;
    if (!LocateRecord(context, nearest[r].offset, located)) continue;
    Row& row = rows[located.topic + "#" + std::to_string(located.number)];
    row.topic = located.topic;
    row.number = located.number;
    row.kind = located.kind;
    row.offset = nearest[r].offset;
    row.score += 1.0 / (double(r) + kFusionConstant + 1);
    row.semantic = true;
  }
  if (rows.empty()) return "";
  std::vector<Row> ordered;
  for (auto& [key, row] : rows) ordered.push_back(std::move(row));
  std::stable_sort(ordered.begin(), ordered.end(), [](const Row& a, const Row& b) { return a.score > b.score; });
  std::string reply = "OK: " + std::to_string(ordered.size()) + " memo(s), keyword+semantic fused (RRF):";
  for (std::size_t i = 0; i < ordered.size() && i < kFusedRowsShown; ++i) {
    const Row& row = ordered[i];
    char score[32];
    std::snprintf(score, sizeof score, "%.4f", row.score);
    reply += "\n  " + row.topic + "#" + std::to_string(row.number) + " [" + Kinds(row.kind) + "] " +
             (row.keyword && row.semantic ? "kw+sem" : row.keyword ? "kw" : "sem") + " rrf=" + score;
    AppendFirstLine(reply, context, row.offset);
  }
  return reply;
}

}  // namespace

Relatives RelatedInContext(const std::string& word, const std::string& context) {
  RelatedWords related = AbstractWordsInstance().Related(word, context);
  return {std::move(related.sem), std::move(related.them)};
}

// With vectors stored and the embedder answering, the keyword ranking is
// fused with the cosine ranking; otherwise keyword-only, without a word
// about an embedder that does not answer. An embeddings server refused for
// the account that holds it is named in a last line: the user has a
// setting to change.
std::string KeywordVerb(const ContextRequest& request) {
  std::vector<std::string> terms;
  for (const std::string& term : SplitBlanks(request.arg)) terms.push_back(ToLowerCopy(term));
  MemoryContext* context = &OpenContextDir(request.console, request.context);
  std::optional<ContextHold> hold(std::in_place, *context);
  std::string refusal;
  if (!context->vectors.empty()) {
    // The embedder is asked with the context let go (embed_client.h), which
    // is then opened and held afresh.
    hold.reset();
    std::vector<float> query;
    const bool embedded = EmbedClient(request.arg, DefaultEmbedSettings(), query, &refusal);
    context = &OpenContextDir(request.console, request.context);
    hold.emplace(*context);
    if (embedded && !context->vectors.empty()) {
      std::string fused = FusedKeywordSearch(*context, terms, query);
      if (!fused.empty()) return fused;
    }
  }
  std::string reply = terms.size() < 2 ? SingleWordSearch(*context, request) : CoverageRanking(*context, request, terms);
  if (!refusal.empty()) reply += "\nWARNING: " + MeaningSearchOff(refusal);
  return reply;
}
