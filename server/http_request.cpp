#include "server/http_request.h"

#include <algorithm>
#include <string_view>

#include "platform/net.h"
#include "server/http_head_rules.h"
#include "support/text.h"

namespace {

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

// The comma-separated members of one or more field values, each trimmed
// of blanks; empty members kept, so "5," is two members.
std::vector<std::string> ListMembers(const std::vector<std::string>& values) {
  std::vector<std::string> members;
  for (const std::string& value : values) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = value.find(',', start);
      members.push_back(Trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return members;
}

// A Content-Length member: one or more digits, its value saturating at
// UINT64_MAX. False for anything else (a sign, blanks inside, nothing).
bool ParseDecimalLength(const std::string& text, std::uint64_t& length) {
  if (text.empty()) return false;
  length = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    length = length > (UINT64_MAX - digit) / 10 ? UINT64_MAX : length * 10 + digit;
  }
  return true;
}

BodyFraming Refused(BodyFraming::Kind kind, std::string why) {
  BodyFraming framing;
  framing.kind = kind;
  framing.why = std::move(why);
  return framing;
}

}  // namespace

BodyFraming ReadBodyFraming(const HttpRequest& request) {
  const std::vector<std::string> codings = FindHeaderLines(request, "transfer-encoding");
  const std::vector<std::string> lengths = FindHeaderLines(request, "content-length");
  if (!codings.empty()) {
    // Two framings that could disagree are how one request is smuggled
    // inside another: neither is taken.
    if (!lengths.empty()) return Refused(BodyFraming::kInvalid, "Content-Length beside Transfer-Encoding");
    const std::vector<std::string> members = ListMembers(codings);
    if (ToLowerCopy(members.back()) != "chunked")
      return Refused(BodyFraming::kInvalid, "a request body's last transfer coding must be chunked");
    if (members.size() != 1)
      return Refused(BodyFraming::kUnsupported, "transfer coding not supported (only chunked alone is)");
    BodyFraming framing;
    framing.kind = BodyFraming::kChunked;
    return framing;
  }
  BodyFraming framing;
  bool first = true;
  for (const std::string& member : ListMembers(lengths)) {
    std::uint64_t length = 0;
    if (!ParseDecimalLength(member, length))
      return Refused(BodyFraming::kInvalid, "Content-Length must be a number of bytes");
    if (!first && length != framing.length)
      return Refused(BodyFraming::kInvalid, "Content-Length given twice with different values");
    framing.length = length;
    first = false;
  }
  return framing;
}

ReadOutcome ReadHttpHead(const platform::Socket& socket, HttpRequest& request, RequestDeadline deadline) {
  std::string buffer = std::move(request.rest);
  char chunk[kReceiveChunk];
  size_t headEnd;
  size_t searched = 0;
  for (;;) {
    buffer.erase(0, LeadingEmptyLines(buffer));
    if ((headEnd = FindHeadEnd(buffer, searched)) != std::string::npos) break;
    // The next search starts where an end begun at the last bytes may lie.
    searched = buffer.size() < 2 ? 0 : buffer.size() - 2;
    long n = platform::ReceiveWithin(socket, chunk, sizeof chunk, MillisecondsUntil(deadline));
    if (n <= 0 || buffer.size() > kHeadLimit) return ReadOutcome::kDrop;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  request.rest = buffer.substr(headEnd);
  buffer.resize(headEnd);
  request.head = std::move(buffer);
  request.headers = IndexHttpHeaders(request.head);
  request.headersIndexed = true;
  request.refusal = CheckHttpHead(request);
  // A refused head announces no body that anything would read.
  if (request.refusal.status.empty()) request.framing = ReadBodyFraming(request);
  return ReadOutcome::kComplete;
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

namespace {

// The bytes of a chunked body as they come: what came with the head first,
// then the socket, until the deadline.
class ChunkSource {
 public:
  ChunkSource(const platform::Socket& socket, std::string ahead, RequestDeadline deadline)
      : socket_(socket), buffer_(std::move(ahead)), deadline_(deadline) {}

  // One line without its line end (LF, a CR before it dropped, as in the
  // head); kBadChunk past kHeadLimit bytes or for a CR that ends no line.
  ReadOutcome Line(std::string& line) {
    std::size_t end;
    while ((end = buffer_.find('\n', at_)) == std::string::npos) {
      if (buffer_.size() - at_ > kHeadLimit) return ReadOutcome::kBadChunk;
      if (ReadOutcome more = More(); more != ReadOutcome::kComplete) return more;
    }
    line.assign(buffer_, at_, end - at_);
    at_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\r') != std::string::npos) return ReadOutcome::kBadChunk;
    return ReadOutcome::kComplete;
  }

  // The next count bytes, appended to out.
  ReadOutcome Take(std::size_t count, std::string& out) {
    while (count > 0) {
      if (at_ == buffer_.size()) {
        buffer_.clear();
        at_ = 0;
        if (ReadOutcome more = More(); more != ReadOutcome::kComplete) return more;
      }
      const std::size_t part = std::min(count, buffer_.size() - at_);
      out.append(buffer_, at_, part);
      at_ += part;
      count -= part;
    }
    return ReadOutcome::kComplete;
  }

 private:
  ReadOutcome More() {
    char chunk[kReceiveChunk];
    const long n = platform::ReceiveWithin(socket_, chunk, sizeof chunk, MillisecondsUntil(deadline_));
    if (n == platform::kTimedOut) return ReadOutcome::kDrop;
    if (n <= 0) return ReadOutcome::kShortBody;
    buffer_.erase(0, at_);
    at_ = 0;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return ReadOutcome::kComplete;
  }

  const platform::Socket& socket_;
  std::string buffer_;
  std::size_t at_ = 0;  // the first byte not yet taken
  const RequestDeadline deadline_;
};

// The size of a chunk size line (1*HEXDIG, then blanks and extensions after
// ";", which are ignored). False when it is none; size saturates above max
// so no count of digits can overflow it.
bool ParseChunkSize(const std::string& line, std::uint64_t max, std::uint64_t& size) {
  std::size_t at = 0;
  size = 0;
  for (int digit; at < line.size() && (digit = HexValue(line[at])) >= 0; ++at)
    size = size > max ? size : size * 16 + static_cast<std::uint64_t>(digit);
  if (at == 0) return false;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at == line.size() || line[at] == ';';
}

}  // namespace

ReadOutcome ReadChunkedBody(const platform::Socket& socket, HttpRequest& request, std::uint64_t limit,
                            RequestDeadline deadline, const ChunkRoom& room) {
  ChunkSource source(socket, std::move(request.rest), deadline);
  request.rest.clear();
  request.body.clear();
  std::string line;
  for (;;) {
    if (ReadOutcome got = source.Line(line); got != ReadOutcome::kComplete) return got;
    std::uint64_t size = 0;
    if (!ParseChunkSize(line, limit, size)) return ReadOutcome::kBadChunk;
    if (size == 0) break;
    if (size > limit - request.body.size()) return ReadOutcome::kOverLimit;
    if (!room(size)) return ReadOutcome::kNoRoom;
    if (ReadOutcome got = source.Take(static_cast<std::size_t>(size), request.body); got != ReadOutcome::kComplete)
      return got;
    if (ReadOutcome got = source.Line(line); got != ReadOutcome::kComplete) return got;
    if (!line.empty()) return ReadOutcome::kBadChunk;
  }
  // The trailer section: field lines up to an empty one, all dropped, no
  // more of them than one head may hold.
  std::size_t trailer = 0;
  do {
    if (ReadOutcome got = source.Line(line); got != ReadOutcome::kComplete) return got;
    trailer += line.size() + 2;
    if (trailer > kHeadLimit) return ReadOutcome::kBadChunk;
  } while (!line.empty());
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
    std::size_t value = line.find_first_not_of(" \t", colon + 1);
    if (value == std::string_view::npos) value = line.size();
    const std::size_t valueEnd = line.find_last_not_of(" \t") + 1;  // past the colon at least
    fields.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(colon),
                      static_cast<std::uint32_t>(start + value),
                      static_cast<std::uint32_t>(std::max(value, valueEnd) - value)});
  }
  return fields;
}

namespace {

bool HasName(std::string_view head, const HttpHeaderField& field, std::string_view lowerName) {
  if (field.nameSize != lowerName.size()) return false;
  const char* name = head.data() + field.nameAt;
  for (std::size_t i = 0; i < lowerName.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerName[i]) return false;
  }
  return true;
}

std::string FindIndexedHeader(std::string_view head, const std::vector<HttpHeaderField>& fields,
                              std::string_view lowerName) {
  for (const HttpHeaderField& field : fields)
    if (HasName(head, field, lowerName)) return std::string(head.substr(field.valueAt, field.valueSize));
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

std::vector<std::string> FindHeaderLines(const HttpRequest& request, std::string_view lowerName) {
  const std::vector<HttpHeaderField> own = request.headersIndexed ? std::vector<HttpHeaderField>()
                                                                  : IndexHttpHeaders(request.head);
  std::vector<std::string> values;
  for (const HttpHeaderField& field : request.headersIndexed ? request.headers : own)
    if (HasName(request.head, field, lowerName))
      values.emplace_back(request.head.substr(field.valueAt, field.valueSize));
  return values;
}

std::vector<std::string> HeaderListMembers(const HttpRequest& request, std::string_view lowerName) {
  std::vector<std::string> members = ListMembers(FindHeaderLines(request, lowerName));
  for (std::string& member : members) member = ToLowerCopy(std::move(member));
  return members;
}

bool HeaderListHas(const HttpRequest& request, std::string_view lowerName, std::string_view lowerToken) {
  const std::vector<std::string> members = HeaderListMembers(request, lowerName);
  return std::find(members.begin(), members.end(), lowerToken) != members.end();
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
  const std::string folder = UriPathDecode(header);
  for (unsigned char c : folder)
    if (c < 0x20 || c == 0x7f) return std::string();
  return folder;
}
