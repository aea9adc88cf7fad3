// The version-control panel's read views over HTTP: GET /vc/files (dir;
// offset, limit, filter),
// /vc/log (path), /vc/diff (path, a, b, context), /vc/open (path, version,
// limit, from, count), /vc/changes (limit) and /vc/preview (id or path and
// asof, mode, dest). The query's values go to the views as they are, never
// into a command line. The views live with the file commands; the resident
// installs them (framed as a command line is, under the panel's caller
// name) before it serves. All are loopback-only: they read private files.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "server/http_answer.h"
#include "server/http_request.h"

// A query parameter by name ("" when absent).
using VcViewParamFn = std::function<std::string(const char* name)>;

struct VcViewReply {
  std::string status;  // "200 OK", "404 Not Found" ...
  std::string json;
};

// (view name, parameters) -> the answer, or nullopt when the resident is
// shutting down.
using VcViewBridgeFn = std::function<std::optional<VcViewReply>(const std::string& view, const VcViewParamFn& param)>;

// Replaces the views (an empty callable uninstalls them); safe while calls run.
void InstallVcViewBridge(VcViewBridgeFn bridge);

// GET /vc/<view>: the view named by the last part of the path.
HttpAnswer HandleVcView(const HttpRequest& request);
