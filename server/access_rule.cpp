#include "server/access_rule.h"

#include <vector>

#include "server/http_request.h"
#include "server/page_key.h"
#include "support/text.h"

namespace {

bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsLoopbackHost(const std::string& hostHeader) {
  std::string host = ToLowerCopy(Trim(hostHeader));
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    std::string allowed = name;
    if (host == allowed) return true;
    if (HasPrefix(host, allowed + ":") && IsDigits(host.substr(allowed.size() + 1))) return true;
  }
  return false;
}

// The reason the request's page key is not this start's, or empty.
std::string PageKeyRefusal(const HttpRequest& request) {
  switch (CheckPageKey(request)) {
    case PageKeyCheck::kRight:
      return std::string();
    case PageKeyCheck::kStale:
      return kStalePageKey;
    case PageKeyCheck::kAbsent:
      break;
  }
  return "refused: no page key (only a page this mw served to this machine's browser has it; open http://127.0.0.1:" +
         std::to_string(request.serverPort) + "/)";
}

}  // namespace

std::string BrowserRuleRefusal(const HttpRequest& request) {
  std::string host = FindHeader(request, "host");
  // The peer is on loopback; what is refused is the name it came by, as a
  // page whose site name was rebound to this machine would send it.
  if (!host.empty() && !IsLoopbackHost(host)) return "Host '" + host + "' is not this server (DNS-rebinding guard)";
  std::string origin = Trim(FindHeader(request, "origin"));
  if (!origin.empty()) {
    std::string port = std::to_string(request.serverPort);
    if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port)
      return "refused: cross-origin request";
  }
  std::string site = ToLowerCopy(Trim(FindHeader(request, "sec-fetch-site")));
  if (!site.empty() && site != "same-origin" && site != "none") return "refused: cross-site request";
  return std::string();
}

bool ShowsBrowser(const HttpRequest& request) {
  for (const char* mark : {"origin", "sec-fetch-site", "sec-fetch-dest", "sec-fetch-user"})
    if (!FindHeaderLines(request, mark).empty()) return true;
  return false;
}

bool MayReceivePageKey(const HttpRequest& request) {
  if (!request.loopback || !BrowserRuleRefusal(request).empty()) return false;
  const std::vector<std::string> dest = FindHeaderLines(request, "sec-fetch-dest");
  return dest.empty() || (dest.size() == 1 && ToLowerCopy(Trim(dest[0])) == "document");
}

std::string PageProofRefusal(const HttpRequest& request) {
  if (!request.loopback) return "loopback only";
  std::string refusal = BrowserRuleRefusal(request);
  if (!refusal.empty()) return refusal;
  return PageKeyRefusal(request);
}

std::string LocalClientRefusal(const HttpRequest& request) {
  std::string refusal = BrowserRuleRefusal(request);
  if (!refusal.empty()) return refusal;
  if (ShowsBrowser(request) || CheckPageKey(request) != PageKeyCheck::kAbsent) return PageKeyRefusal(request);
  return std::string();
}

bool IsTrustedLocalRequest(const HttpRequest& request) {
  return request.loopback && LocalClientRefusal(request).empty();
}

std::string OperatorProofRefusal(const HttpRequest& request) {
  // A plain local client (a bot, curl) is told what would prove the
  // operator; the browser rule has checked that an Origin, when present, is
  // ours, and the page key is what makes it the person's page.
  if (request.loopback && BrowserRuleRefusal(request).empty() && Trim(FindHeader(request, "origin")).empty())
    return "refused: only the operator approves, from this server's own page (Origin http://127.0.0.1:" +
           std::to_string(request.serverPort) + ")";
  return PageProofRefusal(request);
}

bool IsOperatorPageRequest(const HttpRequest& request) { return OperatorProofRefusal(request).empty(); }
