// The version-control panel's routes that stand on enrolment and the file
// system: enrol a folder (through the interpreter, as "versioncontrol"),
// browse folders to pick one, list the enrolment file and take a folder out
// of it. All loopback-only: they read private paths or change state.
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

// The panel's caller name for every command it runs.
inline constexpr const char* kPanelCaller = "versioncontrol";

// POST /vc/add: dir (query, else the raw body).
HttpAnswer HandleVcAdd(const HttpRequest& request);
// GET /vc/dirs: path (query); without one, "/".
HttpAnswer HandleVcDirs(const HttpRequest& request);
// GET /vc/list.
HttpAnswer HandleVcList(const HttpRequest& request);
// GET or POST /vc/unenroll: dir (query, else the raw body).
HttpAnswer HandleVcUnenroll(const HttpRequest& request);
