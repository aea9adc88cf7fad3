#include "memory/semantic_search.h"

#include <algorithm>
#include <cmath>

#include "memory/context.h"
#include "memory/journal_format.h"

namespace {

// The dot product with a and the squared norm of b, both summed in double
// over four lanes: independent sums do not wait on one another, which
// makes the scan of every stored vector several times faster than one
// running sum.
void DotAndNorm(const double* a, const float* b, std::size_t n, double& dot, double& norm) {
  double dots[4] = {0, 0, 0, 0}, norms[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int lane = 0; lane < 4; ++lane) {
      const double x = b[i + lane];
      dots[lane] += a[i + lane] * x;
      norms[lane] += x * x;
    }
  }
  dot = (dots[0] + dots[1]) + (dots[2] + dots[3]);
  norm = (norms[0] + norms[1]) + (norms[2] + norms[3]);
  for (; i < n; ++i) {
    const double x = b[i];
    dot += a[i] * x;
    norm += x * x;
  }
}

// The query once in double with its squared norm.
struct Query {
  explicit Query(const std::vector<float>& vector) : values(vector.begin(), vector.end()) {
    double unused = 0;
    DotAndNorm(values.data(), vector.data(), vector.size(), unused, norm);
  }
  std::vector<double> values;
  double norm = 0;
};

float Cosine(const Query& query, const float* b, std::size_t size) {
  if (query.values.empty() || query.values.size() != size || query.norm == 0) return 0.0f;
  double dot = 0, norm = 0;
  DotAndNorm(query.values.data(), b, size, dot, norm);
  if (norm == 0) return 0.0f;
  return static_cast<float>(dot / (std::sqrt(query.norm) * std::sqrt(norm)));
}

}  // namespace

float CosineSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) return 0.0f;
  return Cosine(Query(a), b.data(), b.size());
}

std::vector<ScoredRecord> NearestVectors(const MemoryContext& context, const std::vector<float>& query, std::size_t k) {
  std::vector<ScoredRecord> scored;
  if (query.empty() || context.vectors.empty()) return scored;
  const Query prepared(query);
  for (const VectorTable::Entry& entry : context.vectors.entries()) {
    const float score = Cosine(prepared, context.vectors.components(entry), entry.dim);
    if (score > 0) scored.push_back({entry.offset, score});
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
  const RecordEntry* place = context.records.Find(offset);
  if (place == nullptr) return false;
  out.topic = place->topic->name;
  out.number = place->index + 1ull;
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
