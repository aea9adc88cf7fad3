// The last scan's report, <workspace>/.Marrowin/security/lastreport.txt:
// written whole by each scan as it ends, read by GET /security/last.
#pragma once

#include <string>

#include "scanner/scan_work.h"

std::string SecurityReportPath();

// Replaces the report whole (temporary file, fsync, rename; 0600), creating
// the security folder when missing. A failure is silent: the previous
// report stays.
void WriteSecurityReport(const std::string& text);

// GET /security/last: {"ok":true,"report":T} for a report that is not
// empty, else {"ok":false,"error":"no scan yet - run  >security.scan"};
// 200 either way.
ScanAnswer LastReportAnswer();
