// The doors of the security scanner (/scan/*) and of the last scan report
// (/security/last): each reads its query parameters and hands them to the
// scanner, which decides the answer. The starting routes and the report are
// loopback-only under the browser rule (the route table's access); the
// status and the signature count are open.
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

HttpAnswer HandleScanAv(const HttpRequest& request);
HttpAnswer HandleScanNmap(const HttpRequest& request);
HttpAnswer HandleScanSig(const HttpRequest& request);
HttpAnswer HandleScanSigUpdate(const HttpRequest& request);
HttpAnswer HandleScanCancel(const HttpRequest& request);
HttpAnswer HandleScanStatus(const HttpRequest& request);
HttpAnswer HandleScanSigCount(const HttpRequest& request);
HttpAnswer HandleSecurityLast(const HttpRequest& request);
