#include "fscommands/grep_search.h"

#include <algorithm>
#include <cstring>

#include "fscommands/grep_chunks.h"

namespace {

constexpr std::size_t kBinaryProbe = 65'536;

struct Line {
  std::size_t start = 0;
  std::size_t end = 0;   // without the line feed and one carriage return before it
  std::size_t next = 0;  // start of the following line
  std::int64_t index = 0;
};

// The lines of a buffer: bounds of the line starting at a position, line
// numbers counted forward from the last one asked for.
class Lines {
 public:
  Lines(const char* data, std::size_t size) : data_(data), size_(size) {}

  Line At(std::size_t start) const {
    Line line;
    line.start = start;
    const void* feed = std::memchr(data_ + start, '\n', size_ - start);
    const std::size_t lineEnd = feed == nullptr ? size_ : static_cast<std::size_t>(static_cast<const char*>(feed) - data_);
    line.end = lineEnd > start && lineEnd < size_ && data_[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
    line.next = lineEnd + 1;
    return line;
  }

  // The start of the line before the one starting at `start` (> 0).
  std::size_t PreviousStart(std::size_t start) const {
    if (start < 2) return 0;
    const void* feed = memrchr(data_, '\n', start - 1);
    return feed == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(feed) - data_) + 1;
  }

  // The 0-based number of the line starting at `start`; calls must come in
  // increasing order of start.
  std::int64_t IndexOf(std::size_t start) {
    while (countedTo_ < start) {
      const void* feed = std::memchr(data_ + countedTo_, '\n', start - countedTo_);
      if (feed == nullptr) break;
      countedTo_ = static_cast<std::size_t>(static_cast<const char*>(feed) - data_) + 1;
      ++index_;
    }
    countedTo_ = start;
    return index_;
  }

  std::size_t size() const { return size_; }
  const char* data() const { return data_; }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t countedTo_ = 0;
  std::int64_t index_ = 0;
};

// The selected lines of one file in order: the matching ones, or under -v
// the others. Lines that hit the engine's limit are never selected. The
// matching lines come from the command's matcher, or from chunks searched
// ahead when given.
class SelectedLines {
 public:
  SelectedLines(GrepMatcher& matcher, GrepChunkedMatches* chunks, Lines& lines, bool invert, bool numbered,
                std::vector<std::size_t>& limited)
      : matcher_(matcher), chunks_(chunks), lines_(lines), invert_(invert), numbered_(numbered), limited_(limited) {}

  bool Next(Line& line) {
    if (!invert_) {
      if (!NextMatching(pos_, line.start, line.end, line.next, line.index)) return false;
      pos_ = line.next;
      // Chunks number their lines themselves.
      if (numbered_ && chunks_ == nullptr) line.index = lines_.IndexOf(line.start);
      return true;
    }
    while (pos_ < lines_.size()) {
      if (!haveMatch_ && !noMoreMatches_) {
        Line found;
        haveMatch_ = NextMatching(pos_, found.start, found.end, found.next, found.index);
        noMoreMatches_ = !haveMatch_;
        matchStart_ = found.start;
        matchNext_ = found.next;
      }
      if (haveMatch_ && pos_ == matchStart_) {
        pos_ = matchNext_;
        haveMatch_ = false;
        continue;
      }
      line = lines_.At(pos_);
      pos_ = line.next;
      while (limitedSeen_ < limited_.size() && limited_[limitedSeen_] < line.start) ++limitedSeen_;
      if (limitedSeen_ < limited_.size() && limited_[limitedSeen_] == line.start) continue;
      if (numbered_) line.index = lines_.IndexOf(line.start);
      return true;
    }
    return false;
  }

 private:
  bool NextMatching(std::size_t from, std::size_t& start, std::size_t& end, std::size_t& next,
                    std::int64_t& index) {
    if (chunks_ != nullptr) return chunks_->NextMatchingLine(from, start, end, next, index);
    return matcher_.NextMatchingLine(from, start, end, next, limited_);
  }

  GrepMatcher& matcher_;
  GrepChunkedMatches* chunks_;
  Lines& lines_;
  const bool invert_;
  const bool numbered_;
  std::vector<std::size_t>& limited_;
  std::size_t pos_ = 0;
  bool haveMatch_ = false;
  bool noMoreMatches_ = false;
  std::size_t matchStart_ = 0;
  std::size_t matchNext_ = 0;
  std::size_t limitedSeen_ = 0;
};

}  // namespace

std::int64_t GrepSearch::SelectLines(std::string_view display, std::string_view bytes, bool binary,
                                     GrepChunkedMatches* chunks, std::vector<std::size_t>& limited) {
  const GrepOptions& o = options;
  // The mode that writes lines, by the first that applies.
  const bool countOnlyMode = o.quiet || o.filesWithMatches || o.filesWithoutMatch || o.countOnly;
  const bool lineModes = !countOnlyMode && !binary;
  const bool onlyMatching = lineModes && o.onlyMatching && !o.invert;
  const bool context = lineModes && !onlyMatching && (o.before > 0 || o.after > 0);
  const bool numbered = o.lineNumbers || o.hitsPerLine || context;

  // Chunks have matchers of their own; the command's then only finds the
  // matches inside a line.
  if (chunks == nullptr) matcher.Begin(bytes.data(), bytes.size());
  Lines lines(bytes.data(), bytes.size());
  SelectedLines selected(matcher, chunks, lines, o.invert, numbered, limited);

  auto writeLine = [&](const Line& line, char marker) {
    if (namesShown) output.append(display).push_back(marker);
    if (o.lineNumbers) output.append(std::to_string(line.index + 1)).push_back(marker);
    output.append(bytes.data() + line.start, line.end - line.start).push_back('\n');
  };

  // Context state: the last line written (-1 none) and where the next one
  // starts, the last line after-context may reach, and whether a group was
  // written in this file.
  std::int64_t lastPrinted = -1;
  std::size_t afterNext = 0;
  std::int64_t afterUntil = -1;
  bool firstGroup = true;
  auto flushAfter = [&](std::int64_t upTo) {
    const std::int64_t last = std::min(upTo, afterUntil);
    while (lastPrinted < last && afterNext < bytes.size()) {
      Line line = lines.At(afterNext);
      line.index = lastPrinted + 1;
      writeLine(line, '-');
      lastPrinted = line.index;
      afterNext = line.next;
    }
  };

  std::int64_t count = 0;
  bool writing = lineModes && !truncated;
  std::vector<RegexSpan> spans;
  Line line;
  while (selected.Next(line)) {
    ++count;
    if (hits.size() < kGrepMaxHits && o.hitsPerLine) hits.push_back(std::string(display) + ":" + std::to_string(line.index + 1));
    if (writing) {
      if (onlyMatching) {
        spans.clear();
        matcher.LineMatches(bytes.data() + line.start, line.end - line.start, spans);
        for (const RegexSpan& span : spans) {
          if (namesShown) output.append(display).push_back(':');
          if (o.lineNumbers) output.append(std::to_string(line.index + 1)).push_back(':');
          output.append(bytes.data() + line.start + span.start, span.end - span.start).push_back('\n');
        }
      } else if (context) {
        flushAfter(line.index - 1);
        std::int64_t from = std::max<std::int64_t>(0, line.index - o.before);
        if (from <= lastPrinted) from = lastPrinted + 1;
        if (!firstGroup && from > lastPrinted + 1) output.append("--\n");
        std::size_t start = line.start;
        for (std::int64_t j = line.index; j > from; --j) start = lines.PreviousStart(start);
        for (std::int64_t j = from; j < line.index; ++j) {
          Line before = lines.At(start);
          before.index = j;
          writeLine(before, '-');
          start = before.next;
        }
        writeLine(line, ':');
        lastPrinted = line.index;
        afterNext = line.next;
        afterUntil = line.index + o.after;
        firstGroup = false;
      } else {
        writeLine(line, ':');
      }
      checkedOutput = output.size();
      if (output.size() > kGrepOutputCap) {
        truncated = true;
        writing = false;
      }
    }
    if (o.maxCount >= 0 && count >= o.maxCount) break;
  }
  if (writing && context) {
    flushAfter(INT64_MAX);
    checkedOutput = output.size();
    if (output.size() > kGrepOutputCap) truncated = true;
  }
  return count;
}

void GrepSearch::SearchFile(std::string_view display, std::string_view bytes) {
  const GrepOptions& o = options;
  const bool binary = std::memchr(bytes.data(), '\0', std::min(bytes.size(), kBinaryProbe)) != nullptr;
  std::vector<std::size_t> limited;
  std::int64_t count = 0;
  bool searched = false;
  if (chunkHelpers > 0 && bytes.size() >= kGrepChunkedFrom) {
    // What the lines write, taken back when the chunks' lines may not be
    // the one matcher's.
    const std::size_t outputBefore = output.size();
    const std::size_t hitsBefore = hits.size();
    const std::size_t checkedBefore = checkedOutput;
    const bool truncatedBefore = truncated;
    // Only the matching lines' numbers come from the chunks: under -v the
    // lines are walked here.
    const bool numbered = !o.invert && (o.lineNumbers || o.hitsPerLine || o.before > 0 || o.after > 0);
    GrepChunkedMatches chunks(o, bytes.data(), bytes.size(), chunkHelpers, numbered, cancel);
    count = SelectLines(display, bytes, binary, &chunks, limited);
    searched = !chunks.Diverged();
    if (!searched) {
      output.resize(outputBefore);
      hits.resize(hitsBefore);
      checkedOutput = checkedBefore;
      truncated = truncatedBefore;
    }
  }
  if (!searched) count = SelectLines(display, bytes, binary, nullptr, limited);

  if (!limited.empty()) {
    const std::int64_t firstLimited = Lines(bytes.data(), bytes.size()).IndexOf(limited.front());
    if (!o.noMessages) {
      notes += "grep: " + std::string(display) + ": pattern too complex on line " + std::to_string(firstLimited + 1) +
               ", skipped\n";
    }
    limitedLines += static_cast<std::int32_t>(std::min<std::size_t>(limited.size(), INT32_MAX));
    if (limitedLines >= kGrepMaxLimitedLines) {
      stopped = true;
      notes += "grep: search stopped after " + std::to_string(kGrepMaxLimitedLines) +
               " lines too complex for the pattern\n";
    }
  }

  if (count > 0) {
    anySelected = true;
    ++counters.filesWithMatches;
    if (!o.hitsPerLine && hits.size() < kGrepMaxHits) hits.emplace_back(display);
  }
  ++counters.searched;
  counters.selectedLines += count;

  if (o.quiet) return;
  if (o.filesWithMatches) {
    if (count > 0) output.append(display).push_back('\n');
  } else if (o.filesWithoutMatch) {
    if (count == 0) output.append(display).push_back('\n');
  } else if (o.countOnly) {
    if (namesShown) output.append(display).push_back(':');
    output.append(std::to_string(count)).push_back('\n');
  } else if (binary && count > 0) {
    output.append("Binary file ").append(display).append(" matches\n");
  }
}
