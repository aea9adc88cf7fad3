// A load that runs out of memory half-way: the keywords of the records it
// had indexed still reach the context's hook, the failure reaches the
// caller, and the helper threads are waited for, not left running on the
// load's freed state.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "memory/context.h"
#include "memory/word_ids.h"
#include "tests/platform/temp_folder.h"

// Allocations of exactly gLoadWatchSize bytes, on any thread, are counted
// in gLoadWatched, and the one that brings it to gLoadFailAt (when not 0)
// throws. Any thread: which of the load's threads makes a given list
// depends on how the machine schedules them, and counting the loading
// thread's alone made the failing load miss its mark on a busy machine.
// Only the test that sets them is affected. Kept out of line so the
// compiler pairs each delete with its new rather than with malloc.
namespace {
std::atomic<std::size_t> gLoadWatchSize{0};
std::atomic<std::uint64_t> gLoadWatched{0}, gLoadFailAt{0};
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  if (gLoadWatchSize != 0 && size == gLoadWatchSize && ++gLoadWatched == gLoadFailAt) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Three batches of records; the last few memos hold thousands of words, so
// the last list of their size (a keyword list of 4096 views) is made in the
// last batch, after the first two were filed and counted. A first load
// counts such lists; the second fails at the last one.
TEST(LoadFailureTest, WhatWasIndexedBeforeTheFailureReachesTheHook) {
  testing_files::TempFolder folder;
  constexpr int kMemos = 10000, kLong = 5;
  constexpr std::size_t kLongListBytes = 4096 * sizeof(std::string_view);
  const std::string journal = folder / "data.mem";
  {
    MemoryContext writer;
    writer.journalPath = journal;
    std::string words;
    for (int w = 0; w < 3000; ++w) words += " w" + std::to_string(w);
    for (int i = 0; i < kMemos; ++i) {
      const std::string text = "always here n" + std::to_string(i % 50) + (i >= kMemos - kLong ? words : "");
      ASSERT_NE(AppendMemoryRecord(writer, "t", {}, text, 0), kAppendFailed);
    }
  }
  bool ended = false;  // the load's last hand-over came
  auto load = [&](std::uint64_t failAt, std::uint64_t& always) {
    MemoryContext reader;
    reader.journalPath = journal;
    always = 0;
    ended = false;
    reader.ingestHook = [&always, &ended](KeywordHandOver part) {
      EXPECT_FALSE(ended);
      ended = !part.more;
      for (const WordCounts* words : {&part.fresh, &part.again}) {
        for (std::uint32_t id = 0; id < words->distinct(); ++id) {
          if (words->Word(id) == "always") always += words->Count(id);
        }
      }
      return true;
    };
    gLoadWatchSize = kLongListBytes;
    gLoadWatched = 0;
    gLoadFailAt = failAt;
    const bool loaded = LoadContext(reader);
    gLoadWatchSize = 0;
    return loaded;
  };
  std::uint64_t always = 0;
  ASSERT_TRUE(load(0, always));
  ASSERT_EQ(always, std::uint64_t(kMemos));
  ASSERT_GT(gLoadWatched, 0u);
  // A load may make one list of that size more or fewer than the first
  // (a helper's scratch grows once per thread that runs a long memo), so
  // the failing load is the first to fail counting down from just past
  // the first load's count: its mark lies in the last batch either way.
  bool threw = false;
  for (std::uint64_t mark = gLoadWatched.load() + 2; mark > 0 && !threw; --mark) {
    try {
      load(mark, always);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
  }
  ASSERT_TRUE(threw);
  // Exactly the two batches filed whole before the failure: the failing
  // one hands over nothing, whether or not its count was under way; the
  // run still ends.
  EXPECT_EQ(always, 2u * 4096);
  EXPECT_TRUE(ended);
}

}  // namespace
