#include "memory/embed_client.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "support/disk_io.h"
#include "support/main_settings.h"
#include "support/http_client.h"
#include "support/interpreter_wait.h"
#include "support/json.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

// A 768-dim vector as text is about 16 KB; bigger models stay well below.
constexpr std::size_t kReplyLimit = 8 * 1024 * 1024;

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The server's URL up to its path: an IPv6 address ("::1") is written in
// brackets, as a URL needs it.
std::string ServerUrl(const EmbedSettings& settings) {
  const bool bare6 = settings.host.find(':') != std::string::npos && settings.host.front() != '[';
  return "http://" + (bare6 ? "[" + settings.host + "]" : settings.host) + ":" + std::to_string(settings.port);
}

}  // namespace

EmbedSettings DefaultEmbedSettings() {
  EmbedSettings settings;
  for (const auto& [key, value] : MainSettings()) {
    if (value.empty()) continue;
    if (key == "memory.embedhost") settings.host = value;
    if (key == "memory.embedpath" && value[0] == '/') settings.path = value;
    if (key == "memory.embedmodel") settings.model = value;
    if (key == "memory.embedport") {
      unsigned port = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (error == std::errc() && end == value.data() + value.size() && port > 0 && port < 65536)
        settings.port = std::uint16_t(port);
    }
  }
  return settings;
}

std::string EscapeJsonForEmbed(const std::string& text) { return JsonEscape(text); }

bool ParseEmbeddingReply(const std::string& body, const std::string& key, std::vector<float>& out) {
  const std::size_t at = body.find(key);
  if (at == std::string::npos) return false;
  std::size_t pos = body.find('[', at);
  if (pos == std::string::npos) return false;
  std::size_t next = pos + 1;
  while (next < body.size() && IsSpace(body[next])) ++next;
  if (next < body.size() && body[next] == '[') pos = next;
  out.clear();
  for (pos += 1; pos < body.size() && body[pos] != ']';) {
    if (IsSpace(body[pos]) || body[pos] == ',') {
      ++pos;
      continue;
    }
    // from_chars reads with "." whatever the process locale says.
    double value = 0;
    const char* begin = body.data() + pos;
    const auto [end, error] = std::from_chars(begin, body.data() + body.size(), value);
    if (end == begin || error != std::errc()) return false;
    // NaN, an infinity or a number beyond a float's range would make every
    // cosine with the vector NaN: such a vector never matches and would be
    // kept in the journal for nothing.
    const float component = static_cast<float>(value);
    if (!std::isfinite(component)) return false;
    out.push_back(component);
    pos += std::size_t(end - begin);
  }
  return !out.empty();
}

bool EmbedClient(const std::string& text, const EmbedSettings& settings, std::vector<float>& out,
                 std::string* refusal) {
  OutgoingHttpRequest request;
  request.method = "POST";
  request.url = ServerUrl(settings) + settings.path;
  request.body = "{\"model\":\"" + EscapeJsonForEmbed(settings.model) + "\",\"prompt\":\"" + EscapeJsonForEmbed(text) + "\"}";
  request.userAgent = "Marrowin-embed/0.1";
  request.connectTimeoutMs = settings.connectTimeoutMs;
  request.idleTimeoutMs = settings.idleTimeoutMs;
  request.totalTimeoutMs = settings.totalTimeoutMs;
  request.replyLimit = kReplyLimit;
  request.useProxy = false;
  HttpReply reply;
  {
    InterpreterWait otherLinesRun;
    reply = HttpExchange(request);
  }
  if (!reply.refusal.empty() && refusal != nullptr) *refusal = reply.refusal;
  if (!reply.answered || reply.status >= 400) return false;
  std::vector<float> vector;
  if (!ParseEmbeddingReply(reply.body, "\"embedding\"", vector) &&
      !ParseEmbeddingReply(reply.body, "\"embeddings\"", vector))
    return false;
  out = std::move(vector);
  return true;
}

std::string EmbedServerStatus(const EmbedSettings& settings) {
  ServerProbe probe;
  {
    InterpreterWait otherLinesRun;
    probe = ProbeServer(ServerUrl(settings), settings.connectTimeoutMs);
  }
  const std::string line = "embeddings server ";
  if (!probe.verdict) {
    return line + ServerUrl(settings).substr(7) + (probe.connected ? ": outside loopback (its holder is not judged)"
                                                                   : ": nothing answers");
  }
  const ServerVerdict& verdict = *probe.verdict;
  return line + EndpointText(verdict.end) + " is held by " + verdict.holder + ": " +
         (verdict.use ? "used" : verdict.advice.empty() ? "refused" : "refused; " + verdict.advice);
}
