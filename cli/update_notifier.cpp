#include "cli/update_notifier.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "server/product_version.h"
#include "support/disk_io.h"
#include "support/environment.h"
#include "support/http_client.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/roots.h"

namespace {

constexpr std::int64_t kCheckIntervalSeconds = 86400;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kRequestTimeoutSeconds = 60;
constexpr size_t kAnswerLimit = 65536;

// GET of the URL; false when no answer arrived.
bool HttpGet(const std::string& url, long& status, std::string& body) {
  OutgoingHttpRequest request;
  request.url = url;
  request.connectTimeoutMs = kConnectTimeoutSeconds * 1000;
  request.totalTimeoutMs = kRequestTimeoutSeconds * 1000;
  request.replyLimit = kAnswerLimit;
  HttpReply reply = HttpExchange(request);
  status = reply.status;
  body = std::move(reply.body);
  return reply.answered;
}

bool CheckedRecently(const std::string& stampPath, std::int64_t now) {
  std::string stamp;
  if (stampPath.empty() || !ReadFileBytes(stampPath, stamp) || stamp.empty()) return false;
  long long last = std::strtoll(stamp.c_str(), nullptr, 10);
  return last >= 1 && now - last < kCheckIntervalSeconds;
}

// The endpoint's text goes to a terminal: control bytes (escape sequences)
// are dropped and the length is bounded.
std::string PrintableVersion(const std::string& text) {
  std::string printable;
  for (unsigned char c : text)
    if (c >= 0x20 && c != 0x7f && printable.size() < 64) printable += static_cast<char>(c);
  return printable;
}

}  // namespace

std::string UpdateStampPath() {
  // In the data root, which "--conf" moves: nothing lands in the usual one
  // when another was named.
  const std::string folder = StripTrailingSeparators(DataRoot());
  if (folder.empty()) return std::string();
  MakeDirectories(folder);
  return JoinPath(folder, "update_check.txt");
}

UpdateCheckSettings DefaultUpdateCheckSettings() {
  UpdateCheckSettings settings;
  std::string host = MW_UPDATE_HOST;
  if (!host.empty()) settings.versionUrl = "https://" + host + "/version";
  settings.downloadPage = MW_DOWNLOAD_PAGE;
  settings.stampPath = UpdateStampPath();
  return settings;
}

int CompareDottedVersions(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    unsigned long long x = 0, y = 0;
    for (; i < a.size() && a[i] != '.'; ++i)
      if (a[i] >= '0' && a[i] <= '9') x = x * 10 + static_cast<unsigned>(a[i] - '0');
    for (; j < b.size() && b[j] != '.'; ++j)
      if (b[j] >= '0' && b[j] <= '9') y = y * 10 + static_cast<unsigned>(b[j] - '0');
    if (x != y) return x > y ? 1 : -1;
    if (i < a.size()) ++i;
    if (j < b.size()) ++j;
  }
  return 0;
}

UpdateCheckOutcome CheckForUpdate(const UpdateCheckSettings& settings, std::ostream& err) {
  if (settings.versionUrl.empty()) return UpdateCheckOutcome::kSkipped;
  std::int64_t now = platform::EpochSeconds();
  if (CheckedRecently(settings.stampPath, now)) return UpdateCheckOutcome::kSkipped;
  long status = 0;
  std::string body;
  if (!HttpGet(settings.versionUrl, status, body) || status != 200) return UpdateCheckOutcome::kFailed;
  std::string latest = PrintableVersion(JsonFindString(body, "version"));
  bool newer = !latest.empty() && CompareDottedVersions(kProductVersion, latest) < 0;
  if (newer) {
    err << "[update] Marrowin " << latest << " is available (you have " << kProductVersion
        << "). Get the latest at " << settings.downloadPage << "\n";
    err.flush();
  }
  if (!settings.stampPath.empty()) WriteFileAtomic(settings.stampPath, std::to_string(now));
  return newer ? UpdateCheckOutcome::kNewer : UpdateCheckOutcome::kCurrent;
}

void StartUpdateCheck() {
  std::thread([] { CheckForUpdate(DefaultUpdateCheckSettings(), std::cerr); }).detach();
}
