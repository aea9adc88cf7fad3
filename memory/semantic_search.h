// Meaning search over a context's stored vectors: cosine scores, the
// nearest records, and resolving a record offset to its memo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MemoryContext;

struct ScoredRecord {
  std::uint64_t offset;
  float score;
};

// 0 when a is empty, the lengths differ or a norm is 0; sums in double.
float CosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);

// Every stored vector scored against the query; scores above 0, highest
// first (ties by record offset), at most k.
std::vector<ScoredRecord> NearestVectors(const MemoryContext& context, const std::vector<float>& query, std::size_t k);

struct LocatedRecord {
  std::string topic;
  std::uint64_t number = 0;  // from 1 within the topic
  std::uint32_t kind = 0;
  std::string text;
};
// False when the offset names no mapped record.
bool LocateRecord(const MemoryContext& context, std::uint64_t offset, LocatedRecord& out);
