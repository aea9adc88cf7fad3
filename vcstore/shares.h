// Work over a large range split among a few threads, for the walks over
// whole trees whose per-item cost is mostly waiting (path lookups in the
// kernel, cache misses in large maps).
#pragma once

#include <cstddef>
#include <functional>

// Runs work(begin, end) over [0, count): on this thread alone when count is
// below 2 * minPerShare, else in up to eight shares of at least minPerShare
// items, one per thread, this thread taking the first. Returns when every
// share is done. A share whose thread cannot be started runs on this thread.
// The work must only read what other shares write, or write its own items.
void RunInShares(std::size_t count, std::size_t minPerShare, const std::function<void(std::size_t, std::size_t)>& work);
