// memory.keyword: direct hits of one word (widened by the thesaurus rungs
// when it knows relatives) and the coverage ranking of several words.
#include <algorithm>
#include <map>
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

struct KeywordHit {
  std::string topic;
  std::uint64_t number;
  std::uint32_t kind;
};

std::vector<KeywordHit> FindKeywordHits(const MemoryContext& context, const std::string& keyword) {
  std::vector<KeywordHit> hits;
  auto it = context.postings.find(keyword);
  if (it == context.postings.end()) return hits;
  for (const MemoRef& ref : it->second) {
    auto place = context.records.find(ref.offset);
    if (place == context.records.end()) continue;
    hits.push_back({place->second.topic->name, place->second.index + 1ull, ref.kind});
  }
  return hits;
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
      const MemoKey key{hit.topic, hit.number};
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
  for (const Pick& pick : picked) seen.insert({pick.hit.topic, pick.hit.number});
  return picked;
}

bool AllLowerLetters(const std::string& word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string SingleWordSearch(const MemoryContext& context, const ContextRequest& request) {
  const std::vector<KeywordHit> direct = FindKeywordHits(context, request.arg);
  std::set<MemoKey> seen;
  for (const KeywordHit& hit : direct) seen.insert({hit.topic, hit.number});
  std::vector<std::pair<const char*, std::vector<Pick>>> rungs;
  const std::string word = ToLowerCopy(request.arg);
  if (word.size() >= 3 && AllLowerLetters(word)) {
    const Relatives relatives = RelatedInContext(word, request.context);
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
    reply += "\n  " + hit.topic + "#" + std::to_string(hit.number) + " [" + MemoKindsShown(hit.kind) + "]";
  }
  for (const auto& [name, picks] : rungs) {
    reply += std::string("\n  ") + name + ":";
    for (const Pick& pick : picks) {
      reply += "\n    " + pick.hit.topic + "#" + std::to_string(pick.hit.number) + " [" +
               MemoKindsShown(pick.hit.kind) + "] (via " + pick.via + ")";
    }
  }
  return reply;
}

std::string CoverageRanking(const MemoryContext& context, const ContextRequest& request,
                            const std::vector<std::string>& terms) {
  struct Count {
    std::uint32_t kind;
    std::uint64_t count;
  };
  std::map<MemoKey, Count> counts;  // ordered by topic bytes, then number
  for (const std::string& term : terms) {
    for (const KeywordHit& hit : FindKeywordHits(context, term)) {
      auto [it, fresh] = counts.try_emplace({hit.topic, hit.number}, Count{hit.kind, 0});
      ++it->second.count;
    }
  }
  if (counts.empty()) return "ERROR: no term of '" + request.arg + "' in context '" + request.context + "'";
  std::vector<std::pair<MemoKey, Count>> ranked(counts.begin(), counts.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
  const std::string termCount = std::to_string(terms.size());
  std::string reply = "OK: " + std::to_string(ranked.size()) + " memo(s) ranked by coverage of " + termCount + " terms:";
  for (const auto& [key, count] : ranked) {
    reply += "\n  " + key.first + "#" + std::to_string(key.second) + " [" + MemoKindsShown(count.kind) + "] (" +
             std::to_string(count.count) + "/" + termCount + ")";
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
