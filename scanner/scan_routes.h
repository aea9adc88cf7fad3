// What the scanner's routes do; the server's doors read the request
// (loopback and browser checks by the route table, the query parameters)
// and send the answer these functions decide. The starting routes admit
// one piece of work at a time (ScanGuard), hand it to a detached thread and
// answer at once; a route that fails after admitting clears ScanBusy
// before it answers.
#pragma once

#include <string>

#include "scanner/scan_work.h"

// POST /scan/av?full=&bot= : clamscan over the home folder, or over "/"
// with full=1 exactly. 500 "ClamAV clamscan not found ..." without it.
ScanAnswer ScanAvRoute(bool loopback, const std::string& full, const std::string& bot);

// POST /scan/nmap?bot= : nmap over the "scan.nmaptarget" setting, else the
// local /24. 500 when the setting is not a canonical target
// (ParseNmapTarget) or names more than one host, when no local subnet is
// found, or without nmap.
ScanAnswer ScanNmapRoute(bool loopback, const std::string& bot);

// POST /scan/sig?path=&bot= : the signature scan of the resolved root.
ScanAnswer ScanSigRoute(bool loopback, const std::string& path, const std::string& bot);

// POST /scan/sigupdate : a refresh from the feed URL, which the answer
// shows with its secrets masked.
ScanAnswer ScanSigUpdateRoute(bool loopback);

// POST /scan/cancel : ends the running scan or refresh at once and answers
// when it has ended (at most a few seconds), so that the next scan is let
// in. 409 when nothing runs; 403 for a peer outside loopback.
ScanAnswer ScanCancelRoute(bool loopback);

// GET /scan/status and GET /scan/sigcount, open to every peer.
ScanAnswer ScanStatusRoute();
ScanAnswer ScanSigCountRoute();
