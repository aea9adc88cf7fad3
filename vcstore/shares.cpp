#include "vcstore/shares.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cores.h"
#include "platform/thread_files.h"

namespace {

constexpr std::size_t kMostShares = 8;

}  // namespace

void RunInShares(std::size_t count, std::size_t minPerShare, const std::function<void(std::size_t, std::size_t)>& work) {
  const std::size_t cores = platform::UsableCores();
  const std::size_t shares = std::min({count / std::max<std::size_t>(1, minPerShare), kMostShares, cores});
  if (shares <= 1) {
    work(0, count);
    return;
  }
  const std::size_t share = (count + shares - 1) / shares;
  std::vector<std::thread> workers;
  for (std::size_t s = 1; s < shares; ++s) {
    const std::size_t begin = std::min(count, s * share);
    const std::size_t end = std::min(count, begin + share);
    try {
      workers.emplace_back(work, begin, end);
    } catch (const std::system_error&) {
      work(begin, end);
    }
  }
  work(0, std::min(count, share));
  for (std::thread& worker : workers) worker.join();
}

void RunInChunks(std::size_t count, std::size_t chunk, const std::function<void(std::size_t, std::size_t)>& work) {
  ChunkTaker chunks(count, chunk);
  RunInShares(count, std::max<std::size_t>(1, chunk), [&](std::size_t, std::size_t) {
    std::size_t begin = 0;
    std::size_t end = 0;
    while (chunks.Next(begin, end)) work(begin, end);
  });
}

void RunOnFileThreads(std::size_t count, std::size_t chunk, const std::function<void(ChunkTaker&)>& perThread) {
  ChunkTaker chunks(count, chunk);
  const std::size_t cores = platform::UsableCores();
  chunk = std::max<std::size_t>(1, chunk);
  const std::size_t chunkCount = (count + chunk - 1) / chunk;
  if (chunkCount < 2) {
    perThread(chunks);
    return;
  }
  const std::size_t threads = std::min({chunkCount / 2, kMostShares, cores});
  chunks.SetTakers(threads);
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    try {
      workers.emplace_back([&chunks, &perThread] {
        platform::TakeOwnDescriptorTable();
        perThread(chunks);
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (workers.empty()) perThread(chunks);
  for (std::thread& worker : workers) worker.join();
}

BesideThis::BesideThis(const std::function<void()>& work) {
  try {
    thread_ = std::thread(work);
  } catch (const std::system_error&) {
    work();
  }
}
