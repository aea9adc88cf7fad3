#include "scanner/scan_targets.h"

#include "bots/bot_home.h"
#include "support/paths.h"
#include "support/roots.h"

namespace {

constexpr const char* kIpv6Loopback = "::1";

// A canonical decimal number, at most `max`, from text[at] on: one to three
// digits, no leading zero but "0" itself; `at` moves past it. False when
// there is none, it is too large or it has a leading zero.
bool ReadSmallNumber(const std::string& text, std::size_t& at, unsigned max) {
  const std::size_t first = at;
  unsigned value = 0;
  std::size_t digits = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
    value = value * 10 + static_cast<unsigned>(text[at] - '0');
    ++at;
    ++digits;
  }
  if (digits > 1 && text[first] == '0') return false;
  return digits >= 1 && digits <= 3 && value <= max;
}

}  // namespace

std::string ScanOverseer(const std::string& botParameter) {
  if (botParameter.empty() || !IsValidBotName(botParameter)) return std::string();
  return DirectoryExists(BotHomePath(botParameter)) ? botParameter : std::string();
}

std::string ResolveWorkspacePath(const std::string& path) {
  std::string trimmed = path;
  while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n' || trimmed.back() == ' ' ||
                              trimmed.back() == '\t'))
    trimmed.pop_back();
  if (trimmed.empty()) return WorkspaceRoot();
  const std::string joined = trimmed[0] == '/' ? trimmed : WorkspaceRoot() + "/" + trimmed;
  std::string full = FullPathName(joined);
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return full;
}

std::string LocalSubnetOf(const std::vector<platform::InterfaceAddress>& addresses) {
  for (const platform::InterfaceAddress& address : addresses) {
    if (!address.up || address.loopback) continue;
    const auto& octets = address.ipv4;
    if (octets[0] == 127 || (octets[0] == 0 && octets[1] == 0 && octets[2] == 0 && octets[3] == 0)) continue;
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + ".0/24";
  }
  return std::string();
}

std::string LocalSubnet() { return LocalSubnetOf(platform::Ipv4InterfaceAddresses()); }

std::string ParseNmapTarget(const std::string& text) {
  if (text == kIpv6Loopback) return text;
  std::size_t at = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0 && (at >= text.size() || text[at++] != '.')) return std::string();
    if (!ReadSmallNumber(text, at, 255)) return std::string();
  }
  if (at < text.size() && text[at] == '/') {
    ++at;
    if (!ReadSmallNumber(text, at, 32)) return std::string();
  }
  return at == text.size() ? text : std::string();
}

bool IsOneHostTarget(const std::string& target) {
  if (target == kIpv6Loopback) return true;
  const std::size_t slash = target.find('/');
  const std::string address = target.substr(0, slash);
  if (slash != std::string::npos && target.substr(slash + 1) != "32") return false;
  return address != "0.0.0.0";
}
