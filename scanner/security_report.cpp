#include "scanner/security_report.h"

#include "platform/files.h"
#include "support/disk_io.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/utf8.h"

namespace {

std::string SecurityDir() { return JoinPath(WorkspaceRoot(), ".Marrowin/security"); }

}  // namespace

std::string SecurityReportPath() { return SecurityDir() + "/lastreport.txt"; }

void WriteSecurityReport(const std::string& text) {
  MakeDirectories(SecurityDir());
  (void)WriteFileAtomic(SecurityReportPath(), text, 0600);
}

ScanAnswer LastReportAnswer() {
  std::string report;
  platform::ReadOptions options;
  options.regularOnly = true;
  if (!platform::ReadWholeFile(SecurityReportPath(), report, options).ok() || report.empty())
    return ScanAnswer{"200 OK", "{\"ok\":false,\"error\":\"no scan yet - run  >security.scan\"}"};
  return ScanAnswer{"200 OK", "{\"ok\":true,\"report\":\"" + JsonEscape(ToValidUtf8(report)) + "\"}"};
}
