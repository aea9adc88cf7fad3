#include "fscommands/grep_chunks.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

// How many chunks past the reader's a helper may start.
constexpr std::size_t kChunksAheadPerThread = 4;

}  // namespace

GrepChunkedMatches::GrepChunkedMatches(const GrepOptions& options, const char* data, std::size_t size,
                                       std::size_t helpers, bool numbered, const CancelToken& cancel)
    : options_(options),
      data_(data),
      size_(size),
      count_((size + kGrepChunkBytes - 1) / kGrepChunkBytes),
      window_((helpers + 1) * kChunksAheadPerThread),
      numbered_(numbered),
      cancel_(cancel),
      chunks_(count_) {
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      helpers_.emplace_back([this] {
        try {
          Help();
        } catch (...) {
          // Out of memory before a chunk was claimed: its chunks fall to
          // the others and the reader.
        }
      });
    } catch (const std::system_error&) {
      break;  // the search goes on with the threads it has
    }
  }
}

GrepChunkedMatches::~GrepChunkedMatches() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    room_.notify_all();
  }
  for (std::thread& helper : helpers_) helper.join();
}

std::size_t GrepChunkedMatches::ChunkStart(std::size_t i) const {
  if (i == 0) return 0;
  const std::size_t nominal = i * kGrepChunkBytes;
  if (nominal >= size_) return size_;
  // The line that holds the byte before the nominal place ends the chunk
  // before: a chunk starting exactly at a line start keeps it.
  const void* feed = std::memchr(data_ + nominal - 1, '\n', size_ - (nominal - 1));
  return feed == nullptr ? size_ : static_cast<std::size_t>(static_cast<const char*>(feed) - data_) + 1;
}

void GrepChunkedMatches::Search(std::size_t i, GrepMatcher* matcher, Chunk& chunk) const {
  if (matcher == nullptr) {
    chunk.diverged = true;
    return;
  }
  const std::size_t begin = ChunkStart(i);
  const std::size_t end = ChunkStart(i + 1);
  if (begin >= end) return;
  try {
    matcher->Begin(data_ + begin, end - begin);
    std::vector<std::size_t> limited;
    std::size_t from = 0;
    Found found{};
    while (matcher->NextMatchingLine(from, found.start, found.end, found.next, limited)) {
      chunk.lines.push_back(Found{begin + found.start, begin + found.end, begin + found.next, 0});
      from = found.next;
    }
    chunk.diverged = !limited.empty();
    if (numbered_) {
      std::size_t counted = begin;
      for (Found& line : chunk.lines) {
        chunk.feeds += std::count(data_ + counted, data_ + line.start, '\n');
        line.index = chunk.feeds;
        counted = line.start;
      }
      chunk.feeds += std::count(data_ + counted, data_ + end, '\n');
    }
  } catch (...) {
    chunk.lines.clear();
    chunk.diverged = true;  // out of memory: the reader's one matcher tries
  }
}

void GrepChunkedMatches::Help() {
  std::string error;
  std::unique_ptr<GrepMatcher> matcher = GrepMatcher::Create(options_, error);
  if (matcher == nullptr) return;  // its chunks fall to the others and the reader
  for (;;) {
    // Made before a chunk is claimed, so a claimed chunk always comes in.
    auto chunk = std::make_unique<Chunk>();
    std::size_t i = 0;
    {
      std::unique_lock<std::mutex> hold(lock_);
      room_.wait(hold, [&] { return stopping_ || claimed_ >= count_ || claimed_ < reading_ + window_; });
      if (stopping_ || claimed_ >= count_) return;
      i = claimed_++;
    }
    Search(i, matcher.get(), *chunk);
    std::lock_guard<std::mutex> hold(lock_);
    chunks_[i] = std::move(chunk);
    done_.notify_one();  // only the reader waits for chunks
  }
}

GrepChunkedMatches::Chunk& GrepChunkedMatches::Ready(std::size_t i) {
  std::unique_lock<std::mutex> hold(lock_);
  if (chunks_[i] != nullptr) return *chunks_[i];
  if (claimed_ > i) {
    // A helper has it and always hands it in.
    done_.wait(hold, [&] { return chunks_[i] != nullptr; });
    return *chunks_[i];
  }
  claimed_ = i + 1;
  hold.unlock();
  if (!ownTried_) {
    ownTried_ = true;
    std::string error;
    own_ = GrepMatcher::Create(options_, error);
  }
  auto chunk = std::make_unique<Chunk>();
  Search(i, own_.get(), *chunk);
  hold.lock();
  chunks_[i] = std::move(chunk);
  return *chunks_[i];
}

bool GrepChunkedMatches::NextMatchingLine(std::size_t from, std::size_t& start, std::size_t& end,
                                          std::size_t& next, std::int64_t& index) {
  while (!diverged_ && reading_ < count_) {
    if (cancel_.Raised()) return false;
    const Chunk& chunk = Ready(reading_);
    if (chunk.diverged) {
      diverged_ = true;
      return false;
    }
    while (line_ < chunk.lines.size()) {
      const Found& found = chunk.lines[line_++];
      if (found.start < from) continue;
      start = found.start;
      end = found.end;
      next = found.next;
      index = firstIndex_ + found.index;
      return true;
    }
    // The chunk is used up: its lines go, the window moves on.
    firstIndex_ += chunk.feeds;
    std::lock_guard<std::mutex> hold(lock_);
    chunks_[reading_].reset();
    line_ = 0;
    ++reading_;
    room_.notify_all();
  }
  return false;
}
