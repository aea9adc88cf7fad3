#include "memory/semantic_search.h"

#include <algorithm>
#include <cmath>

#include "memory/context.h"
#include "memory/journal_format.h"

float CosineSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) return 0.0f;
  double dot = 0, normA = 0, normB = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += double(a[i]) * b[i];
    normA += double(a[i]) * a[i];
    normB += double(b[i]) * b[i];
  }
  if (normA == 0 || normB == 0) return 0.0f;
  return static_cast<float>(dot / (std::sqrt(normA) * std::sqrt(normB)));
}

std::vector<ScoredRecord> NearestVectors(const MemoryContext& context, const std::vector<float>& query, std::size_t k) {
  std::vector<ScoredRecord> scored;
  if (query.empty() || context.vectors.empty()) return scored;
  for (const auto& [offset, vector] : context.vectors) {
    const float score = CosineSimilarity(query, vector);
    if (score > 0) scored.push_back({offset, score});
  }
  const auto better = [](const ScoredRecord& a, const ScoredRecord& b) {
    return a.score != b.score ? a.score > b.score : a.offset < b.offset;
  };
  const std::size_t kept = std::min(k, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + kept, scored.end(), better);
  scored.resize(kept);
  return scored;
}

bool LocateRecord(const MemoryContext& context, std::uint64_t offset, LocatedRecord& out) {
  auto place = context.records.find(offset);
  if (place == context.records.end()) return false;
  out.topic = place->second.topic->name;
  out.number = place->second.index + 1ull;
  RecordView record;
  if (ParseRecord(context.arena.data(), context.used, offset, record)) {
    out.kind = record.kind;
    out.text = std::string(record.text);
  } else {
    out.kind = offset + 4 <= context.used ? ReadU32(context.arena.data() + offset) : 0;
    out.text.clear();
  }
  return true;
}
