#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "vcstore/path_index.h"

namespace {

// A file node that counts its destructions, so a test sees which node the
// index destroyed and which it handed out.
struct PathIndexCountedFile : mrw::File {
  explicit PathIndexCountedFile(std::string path, int* destroyed) : destroyed_(destroyed) { name = std::move(path); }
  ~PathIndexCountedFile() override { ++*destroyed_; }
  int* destroyed_;
};

std::string PathIndexName(int i) { return "src/dir" + std::to_string(i % 37) + "/file" + std::to_string(i) + ".c"; }

TEST(PathIndex, PutReplacesTheNodeOfThatNameAndDestroysIt) {
  int destroyed = 0;
  PathIndex index;
  mrw::iFileSystemObj* first = index.Put(std::make_unique<PathIndexCountedFile>("a.txt", &destroyed));
  EXPECT_EQ(index.Find("a.txt"), first);
  mrw::iFileSystemObj* second = index.Put(std::make_unique<PathIndexCountedFile>("a.txt", &destroyed));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(index.size(), 1u);
  EXPECT_EQ(index.Find("a.txt"), second);
  EXPECT_EQ(index.Put(nullptr), nullptr);
  EXPECT_EQ(index.size(), 1u);
  index.clear();
  EXPECT_EQ(destroyed, 2);
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.Find("a.txt"), nullptr);
}

// Taking nodes out of a crowded table (through growth, with neighbours that
// probed past them) loses no other node, iteration visits each remaining one
// once, and the freed places take new nodes.
TEST(PathIndex, TakingOutKeepsEveryOtherNodeFindableAndIterable) {
  int destroyed = 0;
  PathIndex index;
  constexpr int kCount = 5000;
  for (int i = 0; i < kCount; ++i) index.Put(std::make_unique<PathIndexCountedFile>(PathIndexName(i), &destroyed));
  ASSERT_EQ(index.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; i += 3) {
    std::unique_ptr<mrw::iFileSystemObj> taken = index.Take(PathIndexName(i));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->name, PathIndexName(i));
  }
  EXPECT_EQ(destroyed, (kCount + 2) / 3);  // the taken ones, destroyed by the caller
  EXPECT_EQ(index.Take(PathIndexName(0)), nullptr);
  std::map<std::string, int> seen;
  for (const mrw::iFileSystemObj& node : index) ++seen[node.name];
  EXPECT_EQ(seen.size(), index.size());
  for (int i = 0; i < kCount; ++i) {
    const bool kept = i % 3 != 0;
    EXPECT_EQ(index.Contains(PathIndexName(i)), kept) << i;
    EXPECT_EQ(seen.count(PathIndexName(i)) != 0 && seen[PathIndexName(i)] == 1, kept) << i;
  }
  // Churn: the same paths go in and out many times; the table neither
  // loses nodes nor fills up with taken-out places.
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < kCount; i += 3) index.Put(std::make_unique<PathIndexCountedFile>(PathIndexName(i), &destroyed));
    ASSERT_EQ(index.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; i += 3) ASSERT_NE(index.Take(PathIndexName(i)), nullptr);
  }
  EXPECT_EQ(index.size(), static_cast<std::size_t>(kCount - (kCount + 2) / 3));
}

TEST(PathIndex, TakingOutWhileIteratingVisitsTheRestOnce) {
  int destroyed = 0;
  PathIndex index;
  for (int i = 0; i < 200; ++i) index.Put(std::make_unique<PathIndexCountedFile>(PathIndexName(i), &destroyed));
  std::map<std::string, int> seen;
  for (mrw::iFileSystemObj& node : index) {
    ++seen[node.name];
    // Every other node goes, looked up by its own name; `node` is not read
    // again.
    if (seen.size() % 2 == 0) index.Take(node.name);
  }
  EXPECT_EQ(seen.size(), 200u);
  for (const auto& [path, times] : seen) EXPECT_EQ(times, 1) << path;
  EXPECT_EQ(index.size(), 100u);
  EXPECT_EQ(destroyed, 100);
}

// A rename is a take, a new name and a put: the node is found under its
// new name only, and putting it over another node replaces that one.
TEST(PathIndex, RenameThroughTakeAndPut) {
  int destroyed = 0;
  PathIndex index;
  index.Put(std::make_unique<PathIndexCountedFile>("a/old.txt", &destroyed));
  index.Put(std::make_unique<PathIndexCountedFile>("b/occupied.txt", &destroyed));
  std::unique_ptr<mrw::iFileSystemObj> node = index.Take("a/old.txt");
  mrw::iFileSystemObj* held = node.get();
  node->name = "b/new.txt";
  EXPECT_EQ(index.Put(std::move(node)), held);
  EXPECT_EQ(index.Find("a/old.txt"), nullptr);
  EXPECT_EQ(index.Find("b/new.txt"), held);

  node = index.Take("b/new.txt");
  node->name = "b/occupied.txt";
  index.Put(std::move(node));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(index.size(), 1u);
  EXPECT_EQ(index.Find("b/occupied.txt"), held);
  EXPECT_EQ(index.Find("b/new.txt"), nullptr);
}

}  // namespace
