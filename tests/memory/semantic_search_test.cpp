// The meaning search underneath memory.semantic and the fused keyword
// search: cosine scores, the nearest stored vectors, and the vector table
// that keeps them back to back while memos come and go.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "memory/context.h"
#include "memory/semantic_search.h"
#include "memory/tokens.h"
#include "memory/topics.h"
#include "tests/memory/context_fixture.h"

namespace {

TEST(SemanticSearchTest, CosineIsZeroWithoutAnAngleAndExactOtherwise) {
  std::vector<float> odd(7), twice(7);  // a length that is no multiple of the four sums
  for (int i = 0; i < 7; ++i) {
    odd[i] = float(i + 1);
    twice[i] = float(2 * (i + 1));
  }
  const struct {
    const char* name;
    std::vector<float> a, b;
    float cosine;
  } cases[] = {
      {"empty", {}, {}, 0.0f},
      {"lengths differ", {1, 0}, {1, 0, 0}, 0.0f},
      {"a zero vector", {0, 0, 0}, {1, 2, 3}, 0.0f},
      {"the same direction", odd, twice, 1.0f},
      {"opposite", {1, -2, 3, -4, 5}, {-1, 2, -3, 4, -5}, -1.0f},
      {"at right angles", {1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 3}, 0.0f},
      {"45 degrees", {1, 0}, {1, 1}, float(1 / std::sqrt(2.0))},
  };
  for (const auto& row : cases) {
    EXPECT_NEAR(CosineSimilarity(row.a, row.b), row.cosine, 1e-6) << row.name;
  }
}

class NearestVectorsTest : public ::testing::Test, protected testing_memory::ContextFixture {};

TEST_F(NearestVectorsTest, OnlyVectorsOfTheQuerysLengthWithAPositiveScoreAreCandidates) {
  auto context = Open();
  const std::uint64_t close = AppendMemoryRecord(*context, "t", {}, "close", 0, {1, 0.1f, 0, 0, 0});
  const std::uint64_t far = AppendMemoryRecord(*context, "t", {}, "far", 0, {0.2f, 1, 0, 0, 0});
  AppendMemoryRecord(*context, "t", {}, "opposite", 0, {-1, 0, 0, 0, 0});
  AppendMemoryRecord(*context, "t", {}, "another model", 0, {1, 0, 0});
  AppendMemoryRecord(*context, "t", {}, "no vector", 0, {});
  const std::uint64_t twin = AppendMemoryRecord(*context, "u", {}, "close again", 0, {1, 0.1f, 0, 0, 0});
  const std::vector<float> query = {1, 0, 0, 0, 0};

  const std::vector<ScoredRecord> all = NearestVectors(*context, query, 10);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].offset, close);  // equal scores: the older record first
  EXPECT_EQ(all[1].offset, twin);
  EXPECT_EQ(all[2].offset, far);
  EXPECT_NEAR(all[0].score, 1 / std::sqrt(1.01), 1e-6);
  EXPECT_EQ(NearestVectors(*context, query, 1).size(), 1u);
  EXPECT_TRUE(NearestVectors(*context, {}, 10).empty());
  EXPECT_TRUE(NearestVectors(*context, {1, 0}, 10).empty());

  LocatedRecord located;
  ASSERT_TRUE(LocateRecord(*context, twin, located));
  EXPECT_EQ(located.topic, "u");
  EXPECT_EQ(located.number, 1u);
  EXPECT_EQ(located.kind, kVectorFlag);
  EXPECT_EQ(located.text, "close again");
  EXPECT_FALSE(LocateRecord(*context, twin + 1, located));
}

TEST_F(NearestVectorsTest, DeletionsKeepEveryOtherVectorWithItsRecord) {
  auto context = Open();
  AppendMemoryRecord(*context, "gone", {}, "first", 0, {1, 2, 3});
  AppendMemoryRecord(*context, "kept", {}, "second", 0, {4, 5, 6, 7});
  AppendMemoryRecord(*context, "gone", {}, "third", 0, {8, 9});
  AppendMemoryRecord(*context, "kept", {}, "fourth", 0, {});
  AppendMemoryRecord(*context, "kept", {}, "fifth", 0, {10, 11, 12});
  ASSERT_EQ(DeleteTopic(*context, "gone"), DeleteOutcome::Deleted);

  auto reopened = Open();
  for (MemoryContext* seen : {context.get(), reopened.get()}) {
    ASSERT_EQ(seen->vectors.size(), 2u);
    const std::vector<MemoRef>& memos = seen->topics["kept"]->memos;
    EXPECT_EQ(seen->vectors.Of(memos[0].offset), (std::vector<float>{4, 5, 6, 7}));
    EXPECT_TRUE(seen->vectors.Of(memos[1].offset).empty());
    EXPECT_EQ(seen->vectors.Of(memos[2].offset), (std::vector<float>{10, 11, 12}));
  }
}

}  // namespace
