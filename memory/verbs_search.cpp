// memory.keyword: direct hits of one word (widened by the thesaurus rungs
// when it knows relatives) and the coverage ranking of several words.
#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <set>

#include "memory/context.h"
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
};

std::vector<KeywordHit> FindKeywordHits(const MemoryContext& context, const std::string& keyword) {
  std::vector<KeywordHit> hits;
  auto it = context.postings.find(keyword);
  if (it == context.postings.end()) return hits;
  hits.reserve(it->second.size());
  for (const MemoRef& ref : it->second) {
    auto place = context.records.find(ref.offset);
    if (place == context.records.end()) continue;
    hits.push_back({&place->second.topic->name, place->second.index + 1ull, ref.kind});
  }
  return hits;
}

// Appends "<topic>#<n> [<kinds>]".
void AppendHit(std::string& out, const KeywordHit& hit) {
  char number[24];
  const int length = std::snprintf(number, sizeof number, "#%llu [", static_cast<unsigned long long>(hit.number));
  out.append(*hit.topic).append(number, static_cast<std::size_t>(length));
  if ((hit.kind & ~kVectorFlag) == 0) {
    out.append("untyped]");
  } else {
    out.append(MemoKindsShown(hit.kind)).append("]");
  }
}

using MemoKey = std::pair<std::string, std::uint64_t>;

struct Pick {
  KeywordHit hit;
  std::string via;
};

// One rung: each related word's hits not seen before and not of an
// excluded kind (at most 12 per word), then taken in turns across the
// words up to 12 in all.
std::vector<Pick> CascadeRung(const MemoryContext& context, const std::vector<std::string>& related,
                              std::set<MemoKey>& seen) {
  std::vector<std::vector<Pick>> lists;
  std::set<MemoKey> taken;
  for (const std::string& word : related) {
    std::vector<Pick> list;
    for (const KeywordHit& hit : FindKeywordHits(context, word)) {
      if (list.size() >= kRungLimit) break;
      const MemoKey key{*hit.topic, hit.number};
      if ((hit.kind & kRungExcludedKinds) != 0 || seen.count(key) != 0 || !taken.insert(key).second) continue;
      list.push_back({hit, word});
    }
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
  for (const Pick& pick : picked) seen.insert({*pick.hit.topic, pick.hit.number});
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
    std::set<MemoKey> seen;
    for (const KeywordHit& hit : direct) seen.insert({*hit.topic, hit.number});
    for (auto [name, list] : {std::pair{"semantic", &relatives.sem}, std::pair{"thematic", &relatives.them}}) {
      std::vector<Pick> picked = CascadeRung(context, *list, seen);
      if (!picked.empty()) rungs.emplace_back(name, std::move(picked));
    }
  }
  if (direct.empty() && rungs.empty()) {
    return "ERROR: keyword '" + request.arg + "' not in context '" + request.context + "'";
  }
  std::string reply = "OK: " + std::to_string(direct.size()) + " memo hit(s):";
  for (const KeywordHit& hit : direct) {
    reply += "\n  ";
    AppendHit(reply, hit);
  }
  for (const auto& [name, picks] : rungs) {
    reply += std::string("\n  ") + name + ":";
    for (const Pick& pick : picks) {
      reply += "\n    ";
      AppendHit(reply, pick.hit);
      reply.append(" (via ").append(pick.via).append(")");
    }
  }
  return reply;
}

std::string CoverageRanking(const MemoryContext& context, const ContextRequest& request,
                            const std::vector<std::string>& terms) {
  struct Ranked {
    KeywordHit hit;
    std::uint64_t count;
  };
  std::vector<Ranked> ranked;
  std::unordered_map<std::uint64_t, std::size_t> rowOf;  // record offset -> row in ranked
  for (const std::string& term : terms) {
    auto it = context.postings.find(term);
    if (it == context.postings.end()) continue;
    for (const MemoRef& ref : it->second) {
      auto [row, fresh] = rowOf.try_emplace(ref.offset, ranked.size());
      if (fresh) {
        auto place = context.records.find(ref.offset);
        if (place == context.records.end()) {
          rowOf.erase(row);
          continue;
        }
        ranked.push_back({{&place->second.topic->name, place->second.index + 1ull, ref.kind}, 0});
      }
      ++ranked[row->second].count;
    }
  }
  if (ranked.empty()) return "ERROR: no term of '" + request.arg + "' in context '" + request.context + "'";
  // By count, highest first; equal counts by topic name, then number.
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.hit.topic != b.hit.topic) {
      const int order = a.hit.topic->compare(*b.hit.topic);
      if (order != 0) return order < 0;
    }
    return a.hit.number < b.hit.number;
  });
  const std::string termCount = std::to_string(terms.size());
  std::string reply = "OK: " + std::to_string(ranked.size()) + " memo(s) ranked by coverage of " + termCount + " terms:";
  reply.reserve(reply.size() + ranked.size() * 40);
  for (const Ranked& row : ranked) {
    reply += "\n  ";
    AppendHit(reply, row.hit);
    reply.append(" (").append(std::to_string(row.count)).append("/").append(termCount).append(")");
  }
  return reply;
}

}  // namespace

Relatives RelatedInContext(const std::string&, const std::string&) { return {}; }

// With embeddings the keyword ranking is fused with a cosine ranking; this
// build has no embeddings client, which is the path of an embedder that
// does not answer: keyword-only.
std::string KeywordVerb(const ContextRequest& request) {
  MemoryContext& context = OpenContextDir(request.console, request.context);
  ContextHold hold(context);
  std::vector<std::string> terms;
  for (const std::string& term : SplitBlanks(request.arg)) terms.push_back(ToLowerCopy(term));
  if (terms.size() < 2) return SingleWordSearch(context, request);
  return CoverageRanking(context, request, terms);
}
