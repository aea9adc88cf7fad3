// The matching lines of one large buffer, found by several threads at once
// and handed out in buffer order.
//
// The buffer is cut into chunks of whole lines (each chunk starts at a line
// start and ends after a line feed or at the buffer's end). Helper threads,
// each with a matcher of its own, find the matching lines of chunks ahead of
// the reader; the reader's thread takes them chunk by chunk, searching any
// chunk no helper has claimed yet itself. Every line's verdict is the line
// alone's, so the lines are those one matcher going through the whole
// buffer gives. Only which lines reach the engine on their own may differ,
// and with it which lines are too complex for it: a chunk that met such a
// line makes the whole answer Diverged, and the caller searches the buffer
// again with one matcher, whose notes for those lines are the exact ones.
//
// Helpers run at most a few chunks ahead of the reader (bounding the lines
// held) and have all ended when the object is destroyed. Locks: lock_
// guards the chunks' states and results and the reader's position; the
// buffer is only read.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fscommands/grep_matcher.h"
#include "fscommands/grep_options.h"
#include "support/line_cancel.h"

// Buffers from this size on are searched in chunks.
inline constexpr std::size_t kGrepChunkedFrom = 4 * 1024 * 1024;
inline constexpr std::size_t kGrepChunkBytes = 1024 * 1024;

class GrepChunkedMatches {
 public:
  // helpers: threads to start beside the reader's (0: the reader searches
  // every chunk). numbered: the lines' numbers are counted too. cancel: once
  // raised, no more lines are handed out.
  GrepChunkedMatches(const GrepOptions& options, const char* data, std::size_t size, std::size_t helpers,
                     bool numbered, const CancelToken& cancel);
  ~GrepChunkedMatches();
  GrepChunkedMatches(const GrepChunkedMatches&) = delete;
  GrepChunkedMatches& operator=(const GrepChunkedMatches&) = delete;

  // As GrepMatcher::NextMatchingLine, without lines too complex (those end
  // the lines handed out and set Diverged), and with the line's 0-based
  // number in index when numbered. `from` never decreases from one call to
  // the next.
  bool NextMatchingLine(std::size_t from, std::size_t& start, std::size_t& end, std::size_t& next,
                        std::int64_t& index);

  // A chunk met a line too complex for the engine, or could not be searched:
  // the lines handed out may not be the one matcher's.
  bool Diverged() const { return diverged_; }

 private:
  struct Found {
    std::size_t start;
    std::size_t end;
    std::size_t next;
    std::int64_t index;  // within the chunk, when numbered
  };
  struct Chunk {
    std::vector<Found> lines;
    std::int64_t feeds = 0;  // line feeds in the chunk, when numbered
    bool diverged = false;
  };

  // The first line start at or after chunk i's nominal place.
  std::size_t ChunkStart(std::size_t i) const;
  // Searches chunk i with the given matcher (null: none could be made).
  void Search(std::size_t i, GrepMatcher* matcher, Chunk& chunk) const;
  void Help();
  // Chunk i searched, by a helper or else here; called by the reader only.
  Chunk& Ready(std::size_t i);

  const GrepOptions& options_;
  const char* data_;
  const std::size_t size_;
  const std::size_t count_;  // chunks
  const std::size_t window_;
  const bool numbered_;
  CancelToken cancel_;
  std::unique_ptr<GrepMatcher> own_;  // the reader's, made when it first searches a chunk
  bool ownTried_ = false;

  std::mutex lock_;
  std::condition_variable room_;  // helpers wait for the reader to move on
  std::condition_variable done_;  // the reader waits for a chunk
  std::vector<std::unique_ptr<Chunk>> chunks_;  // null until searched
  std::size_t claimed_ = 0;  // chunks below this one are claimed
  std::size_t reading_ = 0;  // the chunk the reader is in (written by the reader)
  bool stopping_ = false;
  std::vector<std::thread> helpers_;

  // The reader's place: chunk reading_, line line_ of it.
  std::size_t line_ = 0;
  std::int64_t firstIndex_ = 0;  // the number of the chunk's first line
  bool diverged_ = false;
};
