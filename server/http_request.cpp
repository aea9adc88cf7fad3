#include "server/http_request.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/net.h"
#include "support/text.h"

namespace {

bool IsWordSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The next whitespace-separated word of the text at or after pos.
std::string NextWord(const std::string& text, size_t& pos) {
  while (pos < text.size() && IsWordSpace(text[pos])) ++pos;
  size_t start = pos;
  while (pos < text.size() && !IsWordSpace(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

int MillisecondsUntil(RequestDeadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ReadOutcome ReadHttpHead(const platform::Socket& socket, HttpRequest& request, RequestDeadline deadline) {
  std::string buffer = std::move(request.rest);
  char chunk[kReceiveChunk];
  size_t headEnd;
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    long n = platform::ReceiveWithin(socket, chunk, sizeof chunk, MillisecondsUntil(deadline));
    if (n <= 0 || buffer.size() > kHeadLimit) return ReadOutcome::kDrop;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  request.head = buffer.substr(0, headEnd + 4);
  request.rest = buffer.substr(headEnd + 4);
  request.headers = IndexHttpHeaders(request.head);
  request.headersIndexed = true;

  size_t pos = 0;
  request.method = NextWord(request.head, pos);
  std::string target = NextWord(request.head, pos);
  size_t question = target.find('?');
  request.path = target.substr(0, question);
  request.query = question == std::string::npos ? std::string() : target.substr(question + 1);
  return ReadOutcome::kComplete;
}

std::uint64_t AnnouncedBodyLength(const HttpRequest& request) {
  if (request.method != "POST") return 0;
  std::string lengthText = FindHeader(request, "content-length");
  return static_cast<std::uint64_t>(std::strtoll(lengthText.c_str(), nullptr, 10));
}

ReadOutcome ReadHttpBody(const platform::Socket& socket, HttpRequest& request, std::uint64_t length,
                         RequestDeadline deadline) {
  const size_t wanted = static_cast<size_t>(length);
  request.body.reserve(wanted);
  request.body.assign(request.rest, 0, wanted);
  char chunk[kReceiveChunk];
  while (request.body.size() < wanted) {
    long n = platform::ReceiveWithin(socket, chunk, std::min(sizeof chunk, wanted - request.body.size()),
                                     MillisecondsUntil(deadline));
    if (n == platform::kTimedOut) return ReadOutcome::kDrop;
    // A body cut short is never run as if it were whole.
    if (n <= 0) return ReadOutcome::kShortBody;
    request.body.append(chunk, static_cast<size_t>(n));
  }
  return ReadOutcome::kComplete;
}

std::vector<HttpHeaderField> IndexHttpHeaders(std::string_view head) {
  std::vector<HttpHeaderField> fields;
  fields.reserve(16);
  std::size_t end = head.find('\n');  // the request line is no header
  while (end != std::string_view::npos && end < head.size()) {
    const std::size_t start = end + 1;
    end = head.find('\n', start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::size_t value = line.find_first_not_of(' ', colon + 1);
    if (value == std::string_view::npos) value = line.size();
    fields.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(colon),
                      static_cast<std::uint32_t>(start + value), static_cast<std::uint32_t>(line.size() - value)});
  }
  return fields;
}

namespace {

std::string FindIndexedHeader(std::string_view head, const std::vector<HttpHeaderField>& fields,
                              std::string_view lowerName) {
  for (const HttpHeaderField& field : fields) {
    if (field.nameSize != lowerName.size()) continue;
    const char* name = head.data() + field.nameAt;
    bool same = true;
    for (std::size_t i = 0; i < lowerName.size() && same; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == lowerName[i];
    }
    if (same) return std::string(head.substr(field.valueAt, field.valueSize));
  }
  return std::string();
}

}  // namespace

std::string FindHeader(const std::string& head, std::string_view lowerName) {
  return FindIndexedHeader(head, IndexHttpHeaders(head), lowerName);
}

std::string FindHeader(const HttpRequest& request, std::string_view lowerName) {
  if (!request.headersIndexed) return FindHeader(request.head, lowerName);
  return FindIndexedHeader(request.head, request.headers, lowerName);
}

std::string GetParam(const std::string& text, const std::string& name) {
  if (text.empty()) return std::string();
  size_t start = 0;
  for (;;) {
    size_t end = text.find('&', start);
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t equals = part.find('=');
    std::string key = part.substr(0, equals);
    if (key == name) return equals == std::string::npos ? std::string() : UrlDecode(part.substr(equals + 1));
    if (end == std::string::npos) return std::string();
    start = end + 1;
  }
}

std::string CallerFolder(const HttpRequest& request) {
  const std::string header = FindHeader(request, "x-mrw-cwd");
  std::string folder;
  for (size_t i = 0; i < header.size(); ++i) {
    const int high = i + 2 < header.size() && header[i] == '%' ? HexValue(header[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(header[i + 2]) : -1;
    if (high >= 0 && low >= 0) {
      folder += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      folder += header[i];
    }
  }
  for (unsigned char c : folder)
    if (c < 0x20 || c == 0x7f) return std::string();
  return folder;
}
