#include "scanner/scan_routes.h"

#include "platform/process.h"
#include "scanner/scan_targets.h"
#include "scanner/scanner_settings.h"
#include "scanner/signature_db.h"
#include "scanner/signature_feed.h"
#include "scanner/signature_scan.h"
#include "scanner/tool_scan.h"
#include "support/json.h"
#include "support/live_state.h"
#include "support/redact.h"
#include "support/roots.h"
#include "support/utf8.h"

namespace {

// How long a cancel waits for the work to end: a file between two reads, a
// scanning program's group killed, a download between two pieces.
constexpr std::chrono::milliseconds kCancelWait{10000};

std::string JsonText(const std::string& text) {
  std::string quoted(1, '"');
  quoted += JsonEscape(ToValidUtf8(text));
  quoted += '"';
  return quoted;
}

// A failure after ScanGuard admitted the work: ScanBusy goes first.
ScanAnswer Release(const std::string& status, const std::string& error) {
  ScanBusy.store(0);
  return ScanError(status, error);
}

ScanAnswer Started(bool started, const std::string& body) {
  if (!started) return ScanError("500 Internal Server Error", "could not start the scan thread");
  return ScanAnswer{"200 OK", body};
}

}  // namespace

ScanAnswer ScanAvRoute(bool loopback, const std::string& full, const std::string& bot) {
  if (auto refused = ScanGuard(loopback)) return *refused;
  const std::string program = platform::FindProgramOnPath("clamscan");
  if (program.empty())
    return Release("500 Internal Server Error", "ClamAV clamscan not found (install the Debian package clamav)");
  const bool isFull = full == "1";
  ToolScanCommand command{isFull ? "defender-full" : "defender",
                          ClamscanArguments(program, isFull, LoadScannerSettings().clamDatabase, HomeDirectory())};
  const std::string overseer = ScanOverseer(bot);
  return Started(StartScanWork([command, overseer] { ToolScanThread(command, overseer); }),
                 std::string("{\"ok\":true,\"scan\":\"") + (isFull ? "full" : "quick") + "\"}");
}

ScanAnswer ScanNmapRoute(bool loopback, const std::string& bot) {
  if (auto refused = ScanGuard(loopback)) return *refused;
  const std::string setting = LoadScannerSettings().nmapTarget;
  std::string target;
  if (!setting.empty()) {
    target = ParseNmapTarget(setting);
    if (target.empty())
      return Release("500 Internal Server Error",
                     "scan.nmaptarget is not a canonical IPv4 address or prefix (no leading zero in a number) "
                     "or ::1: " + setting);
    if (!IsOneHostTarget(target))
      return Release("500 Internal Server Error",
                     "scan.nmaptarget must name one host (an IPv4 address or a /32), not a network range: " + setting);
  } else {
    target = LocalSubnet();
    if (target.empty()) return Release("500 Internal Server Error", "could not detect a local subnet");
  }
  const std::string program = platform::FindProgramOnPath("nmap");
  if (program.empty()) return Release("500 Internal Server Error", "nmap not found (install the Debian package nmap)");
  ToolScanCommand command{"nmap", NmapArguments(program, target)};
  const std::string overseer = ScanOverseer(bot);
  return Started(StartScanWork([command, overseer] { ToolScanThread(command, overseer); }),
                 "{\"ok\":true,\"target\":" + JsonText(target) + "}");
}

ScanAnswer ScanSigRoute(bool loopback, const std::string& path, const std::string& bot) {
  if (auto refused = ScanGuard(loopback)) return *refused;
  const std::string root = ResolveWorkspacePath(path);
  const std::string live = LiveStateOf(root).Where();
  if (!live.empty())
    return Release("400 Bad Request", "ERROR: a signature scan never enters " + live + " (asked: " + root + ")");
  const std::string overseer = ScanOverseer(bot);
  std::string body = "{\"ok\":true,\"root\":" + JsonText(root);
  if (!overseer.empty()) body += ",\"overseer\":" + JsonText(overseer);
  return Started(StartScanWork([root, overseer] { SignatureScanThread(root, overseer); }), body + "}");
}

ScanAnswer ScanSigUpdateRoute(bool loopback) {
  if (auto refused = ScanGuard(loopback)) return *refused;
  const std::string url = SignatureFeedUrl();
  return Started(StartScanWork([url] { SignatureUpdateThread(url); }),
                 "{\"ok\":true,\"feed\":" + JsonText(RedactUrlSecrets(url)) + "}");
}

ScanAnswer ScanCancelRoute(bool loopback) {
  if (!loopback) return ScanError("403 Forbidden", "scans are loopback-only (this endpoint refuses non-local peers)");
  bool ended = false;
  if (!RequestScanCancel(kCancelWait, ended)) return ScanError("409 Conflict", "no scan is running");
  if (!ended) return ScanError("500 Internal Server Error", "the scan was told to end but is still ending");
  return ScanAnswer{"200 OK", "{\"ok\":true,\"cancelled\":true}"};
}

ScanAnswer ScanStatusRoute() {
  return ScanAnswer{"200 OK", ScanBusy.load() == 1 ? "{\"ok\":true,\"busy\":true}" : "{\"ok\":true,\"busy\":false}"};
}

ScanAnswer ScanSigCountRoute() {
  return ScanAnswer{"200 OK", "{\"ok\":true,\"signatures\":" + std::to_string(SignatureCount()) + "}"};
}
