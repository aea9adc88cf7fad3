#include "server/scan_routes.h"

#include "scanner/scan_routes.h"
#include "scanner/security_report.h"

namespace {

HttpAnswer Json(ScanAnswer answer) { return TextAnswer(answer.status, "application/json", std::move(answer.body)); }

std::string ScanParam(const HttpRequest& request, const char* name) { return GetParam(request.query, name); }

}  // namespace

HttpAnswer HandleScanAv(const HttpRequest& request) {
  return Json(ScanAvRoute(request.loopback, ScanParam(request, "full"), ScanParam(request, "bot")));
}

HttpAnswer HandleScanNmap(const HttpRequest& request) {
  return Json(ScanNmapRoute(request.loopback, ScanParam(request, "bot")));
}

HttpAnswer HandleScanSig(const HttpRequest& request) {
  return Json(ScanSigRoute(request.loopback, ScanParam(request, "path"), ScanParam(request, "bot")));
}

HttpAnswer HandleScanSigUpdate(const HttpRequest& request) { return Json(ScanSigUpdateRoute(request.loopback)); }
HttpAnswer HandleScanCancel(const HttpRequest& request) { return Json(ScanCancelRoute(request.loopback)); }
HttpAnswer HandleScanStatus(const HttpRequest&) { return Json(ScanStatusRoute()); }
HttpAnswer HandleScanSigCount(const HttpRequest&) { return Json(ScanSigCountRoute()); }
HttpAnswer HandleSecurityLast(const HttpRequest&) { return Json(LastReportAnswer()); }
