#include "chat/chat_log_reader.h"

#include <cstring>
#include <deque>
#include <string_view>
#include <memory>

#include "platform/streamed_files.h"
#include "support/json.h"

namespace {

constexpr size_t kBlock = 1 << 20;

// The logs live in the workspace, where a bot could plant a link or a FIFO
// at a log's name: only the regular file at that name is read, and the open
// never waits for a writer.
bool OpenLog(const std::string& path, platform::RegularFileReader& file) {
  return file.Open(path, /*followLinks=*/false) == platform::RegularRead::Ok;
}

// Calls line(begin, length) for every non-empty line (one CR stripped) of
// the text; `text` holds whole lines except perhaps its last.
template <typename Visit>
void ForEachLine(const char* text, size_t size, Visit&& visit) {
  size_t start = 0;
  while (start < size) {
    const char* lf = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
    size_t end = lf ? static_cast<size_t>(lf - text) : size;
    size_t length = end - start;
    if (length > 0 && text[start + length - 1] == '\r') --length;
    if (length > 0) visit(text + start, length);
    start = end + 1;
  }
}

}  // namespace

ChatLogSummary ReadChatLogSummary(const std::string& path, size_t keep) {
  ChatLogSummary summary;
  platform::RegularFileReader file;
  if (!OpenLog(path, file)) return summary;
  // Pass one: count. A line is non-empty when it has a byte other than a
  // single closing CR; the state carries across blocks.
  std::unique_ptr<char[]> block(new char[kBlock]);
  std::uint64_t lineLength = 0;  // bytes of the current line so far
  bool lastWasCr = false;
  std::uint64_t total = 0;
  for (;;) {
    const long read = file.Read(block.get(), kBlock);
    if (read <= 0) break;
    const size_t got = static_cast<size_t>(read);
    total += got;
    size_t start = 0;
    while (start < got) {
      const char* lf = static_cast<const char*>(std::memchr(block.get() + start, '\n', got - start));
      if (!lf) {
        lineLength += got - start;
        lastWasCr = block[got - 1] == '\r';
        break;
      }
      size_t end = static_cast<size_t>(lf - block.get());
      if (end > start) {
        lineLength += end - start;
        lastWasCr = block[end - 1] == '\r';
      }
      if (lineLength > (lastWasCr ? 1u : 0u)) ++summary.lines;
      lineLength = 0;
      lastWasCr = false;
      start = end + 1;
    }
  }
  if (lineLength > (lastWasCr ? 1u : 0u)) ++summary.lines;
  if (keep == 0 || summary.lines == 0) return summary;
  // Pass two: the tail, doubled until it holds `keep` whole lines or is the
  // whole file.
  for (std::uint64_t span = 256 * 1024;; span *= 2) {
    if (span > total) span = total;
    std::string tail(span, '\0');
    const long got = file.ReadAt(total - span, tail.data(), span);
    if (got < 0) return summary;
    tail.resize(static_cast<size_t>(got));
    size_t from = 0;
    if (span < total) {  // the first line may be cut: skip it
      size_t lf = tail.find('\n');
      from = lf == std::string::npos ? tail.size() : lf + 1;
    }
    std::deque<std::string> lines;
    ForEachLine(tail.data() + from, tail.size() - from, [&](const char* begin, size_t length) {
      lines.emplace_back(begin, length);
      if (lines.size() > keep) lines.pop_front();
    });
    if (lines.size() >= keep || span == total) {
      summary.newest.assign(lines.begin(), lines.end());
      return summary;
    }
  }
}

std::vector<std::string> ReadDmThread(const std::string& path, const std::string& a, const std::string& b,
                                      std::uint64_t since, size_t limit) {
  std::vector<std::string> newestFirst;
  platform::RegularFileReader file;
  if (limit == 0 || !OpenLog(path, file)) return {};
  const long end = static_cast<long>(file.Size());
  if (end <= 0) return {};
  const std::string fromA = "\"from\":\"" + JsonEscape(a) + "\"", toB = "\"to\":\"" + JsonEscape(b) + "\"";
  const std::string fromB = "\"from\":\"" + JsonEscape(b) + "\"", toA = "\"to\":\"" + JsonEscape(a) + "\"";
  auto holds = [](std::string_view line, const std::string& needle) {
    return line.find(needle) != std::string_view::npos;
  };
  auto take = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    if (!((holds(line, fromA) && holds(line, toB)) || (holds(line, fromB) && holds(line, toA)))) return;
    size_t ts = line.find("\"ts\":");
    if (ts == std::string_view::npos) return;
    std::uint64_t value = 0;
    for (size_t i = ts + 5; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
      value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
    if (value > since) newestFirst.emplace_back(line);
  };
  // Blocks from the end backwards, lines newest first, until `limit` lines
  // are taken: the newest of a large log cost one block. `head` holds the
  // start of the file's oldest line seen so far, whose beginning lies in
  // the block before.
  std::string head;
  std::unique_ptr<char[]> block(new char[kBlock]);
  for (long pos = end; pos > 0 && newestFirst.size() < limit;) {
    const long size = pos > static_cast<long>(kBlock) ? static_cast<long>(kBlock) : pos;
    pos -= size;
    const long got = file.ReadAt(static_cast<std::uint64_t>(pos), block.get(), static_cast<size_t>(size));
    if (got < 0) break;
    std::string buffer(block.get(), static_cast<size_t>(got));
    buffer += head;
    size_t lineEnd = buffer.size();
    for (size_t lf = buffer.rfind('\n', lineEnd == 0 ? 0 : lineEnd - 1);
         lf != std::string::npos && newestFirst.size() < limit;
         lf = lf == 0 ? std::string::npos : buffer.rfind('\n', lf - 1)) {
      take(std::string_view(buffer).substr(lf + 1, lineEnd - lf - 1));
      lineEnd = lf;
    }
    head = buffer.substr(0, lineEnd);
    if (pos == 0 && newestFirst.size() < limit) take(head);
  }
  return {newestFirst.rbegin(), newestFirst.rend()};
}
