#include "server/http_head_rules.h"

#include <cctype>
#include <string>
#include <vector>

#include "support/text.h"

namespace {

const char kBad[] = "400 Bad Request";

HeadRefusal Bad(std::string why) { return {kBad, std::move(why)}; }

// tchar of RFC 9110 section 5.6.2: what a method and a field name are made of.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsTokenChar(c)) return false;
  return true;
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The lines of a head without their line ends, the empty one that ends it
// left out; the first is the request line.
std::vector<std::string_view> HeadLines(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = head.find('\n', start)) != std::string_view::npos; start = end + 1) {
    std::string_view line = head.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    lines.push_back(line);
  }
  return lines;
}

// "HTTP/1.x" with one digit each side of the dot (RFC 9112 section 2.3).
HeadRefusal ReadVersion(std::string_view version, HttpRequest& request) {
  const bool shaped = version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[6] == '.' &&
                      version[5] >= '0' && version[5] <= '9' && version[7] >= '0' && version[7] <= '9';
  if (!shaped) return Bad("the request line must end with an HTTP version (HTTP/1.1)");
  if (version[5] != '1') return {"505 HTTP Version Not Supported", "this server speaks HTTP/1.1"};
  request.httpMinor = version[7] - '0';
  return {};
}

// A host as a Host line or an authority gives it: a name, IPv4 address or
// bracketed IPv6 address, then an optional ":" and digits (RFC 3986
// section 3.2.2; no user information).
bool IsHostAndPort(std::string_view text) {
  std::size_t at = 0;
  if (!text.empty() && text[0] == '[') {
    at = text.find(']');
    if (at == std::string_view::npos || at == 1) return false;
    for (char c : text.substr(1, at - 1))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    ++at;
  } else {
    for (; at < text.size() && text[at] != ':'; ++at) {
      const char c = text[at];
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
      if (!allowed) return false;
    }
    if (at == 0) return false;
  }
  if (at == text.size()) return true;
  if (text[at] != ':') return false;
  for (char c : text.substr(at + 1))
    if (c < '0' || c > '9') return false;
  return true;
}

// The target: origin-form "/path?query", "*" for OPTIONS, or absolute-form
// "http://authority/path?query" (RFC 9112 section 3.2), whose authority is
// set aside for the Host check.
HeadRefusal ReadTarget(std::string_view target, HttpRequest& request, std::string& authority) {
  std::string_view rest = target;
  if (target == "*" && request.method == "OPTIONS") {
    request.path = "*";
    return {};
  }
  if (ToLowerCopy(std::string(target.substr(0, 7))) == "http://") {
    const std::size_t end = target.find_first_of("/?", 7);
    authority = std::string(target.substr(7, end == std::string_view::npos ? std::string_view::npos : end - 7));
    if (!IsHostAndPort(authority)) return Bad("an absolute request target must name a host");
    rest = end == std::string_view::npos ? std::string_view() : target.substr(end);
  } else if (target.empty() || target[0] != '/') {
    return Bad("the request target must be a path or an absolute http URI");
  }
  for (char c : rest)
    if (IsControl(c) || c == '#') return Bad("the request target holds a character a URI may not");
  const std::size_t question = rest.find('?');
  request.path = std::string(rest.substr(0, question));
  if (request.path.empty()) request.path = "/";
  request.query = question == std::string_view::npos ? std::string() : std::string(rest.substr(question + 1));
  return {};
}

HeadRefusal ReadRequestLine(std::string_view line, HttpRequest& request, std::string& authority) {
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
    return Bad("the request line must be a method, a target and a version, one blank apart");
  request.method = std::string(line.substr(0, first));
  if (!IsToken(request.method)) return Bad("the request's method must be a token");
  if (HeadRefusal version = ReadVersion(line.substr(second + 1), request); !version.status.empty()) return version;
  return ReadTarget(line.substr(first + 1, second - first - 1), request, authority);
}

// A header line: a token, a colon, the value without controls but tabs.
HeadRefusal CheckFieldLine(std::string_view line) {
  if (line[0] == ' ' || line[0] == '\t')
    return Bad("a header line folded onto the one before (send each field on one line)");
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Bad("a header line without a colon");
  const std::string_view name = line.substr(0, colon);
  if (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
    return Bad("whitespace between a header field's name and its colon");
  if (!IsToken(name)) return Bad("a header field's name must be a token");
  for (char c : line.substr(colon + 1))
    if (IsControl(c) && c != '\t') return Bad("a control character in a header field's value");
  return {};
}

// Host: one line, a host name; required on HTTP/1.1 (RFC 9112 section 3.2),
// and the authority of an absolute target's own name (the guards read it).
HeadRefusal CheckHost(const HttpRequest& request, const std::string& authority) {
  const std::vector<std::string> hosts = FindHeaderLines(request, "host");
  if (hosts.size() > 1) return Bad("Host given more than once");
  if (hosts.empty() || hosts[0].empty()) {
    if (request.httpMinor >= 1) return Bad("an HTTP/1.1 request must send Host with this server's name");
    if (!authority.empty()) return Bad("a request with an absolute target must send Host as its authority");
    return {};
  }
  if (!IsHostAndPort(hosts[0])) return Bad("Host must be a host name and an optional port");
  if (!authority.empty() && ToLowerCopy(authority) != ToLowerCopy(hosts[0]))
    return Bad("the request target's authority and Host differ");
  return {};
}

// Expect: "100-continue" is met; any other expectation is not (RFC 9110
// section 10.1.1). An HTTP/1.0 peer's 100-continue is ignored.
HeadRefusal ReadExpect(HttpRequest& request) {
  for (const std::string& member : HeaderListMembers(request, "expect")) {
    if (member == "100-continue")
      request.expectsContinue = request.httpMinor >= 1;
    else if (!member.empty())
      return {"417 Expectation Failed", "the only expectation this server meets is 100-continue"};
  }
  return {};
}

}  // namespace

std::size_t FindHeadEnd(std::string_view bytes, std::size_t from) {
  for (std::size_t at = bytes.find('\n', from); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    std::size_t next = at + 1;
    if (next < bytes.size() && bytes[next] == '\r') ++next;
    if (next < bytes.size() && bytes[next] == '\n') return next + 1;
  }
  return std::string_view::npos;
}

std::size_t LeadingEmptyLines(std::string_view bytes) {
  std::size_t at = 0;
  for (;;) {
    if (bytes.substr(at, 1) == "\n") {
      at += 1;
    } else if (bytes.substr(at, 2) == "\r\n") {
      at += 2;
    } else {
      return at;
    }
  }
}

HeadRefusal CheckHttpHead(HttpRequest& request) {
  const std::vector<std::string_view> lines = HeadLines(request.head);
  for (std::string_view line : lines)
    if (line.find('\r') != std::string_view::npos) return Bad("a CR in the head that ends no line");
  if (lines.empty()) return Bad("a request without a request line");
  std::string authority;
  if (HeadRefusal line = ReadRequestLine(lines[0], request, authority); !line.status.empty()) return line;
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (HeadRefusal field = CheckFieldLine(lines[i]); !field.status.empty()) return field;
  if (HeadRefusal host = CheckHost(request, authority); !host.status.empty()) return host;
  return ReadExpect(request);
}
