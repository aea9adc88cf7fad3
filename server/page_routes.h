// The pages and UI files of the browser workstation, served from files
// beside the executable (WebRoot) and read again for every request, so a
// page can be edited while the resident runs. Public: any peer may fetch
// them. Only "/" and the panel have start-up copies to fall back on.
//
// Every HTML page is sent with "Cross-Origin-Opener-Policy: same-origin",
// and, to a request that MayReceivePageKey, with this start's page key in
// <meta name="mw-page-key" content="..."> at the start of its head: what its
// scripts send back to prove the person's page (server/page_key.h).
#pragma once

#include "server/http_answer.h"
#include "server/http_request.h"

// Reads the start-up copies of the index and the panel page; called by the
// server start before the first connection (the index falls back to a
// built-in line of HTML).
void LoadStartupPages();

// "/" and "/index.html"; "/panel" and "/Marrowin_panel.html"; "/orchestration"
// and "/orch"; "/onboard", "/config_collector.html" and "/configure";
// "/tasksync".
HttpAnswer IndexPageRoute(const HttpRequest& request);
HttpAnswer PanelPageRoute(const HttpRequest& request);
HttpAnswer OrchestrationPageRoute(const HttpRequest& request);
HttpAnswer OnboardPageRoute(const HttpRequest& request);
HttpAnswer TasksyncPageRoute(const HttpRequest& request);

// "/ui" and "/ui/<file>": web/ui, then ../web/ui. A name that is not a plain
// relative path ("..", ".", empty segments, NUL) never reaches the disk.
HttpAnswer UiFileRoute(const HttpRequest& request);
// "/screensaver-<name>.html": web, then ../web.
HttpAnswer ScreensaverRoute(const HttpRequest& request);
// "/backgrounds/backgrounds.json" and "/backgrounds/background-NNN.html".
HttpAnswer BackgroundRoute(const HttpRequest& request);

// The content type of a served file by its name.
const char* ContentTypeForFile(const std::string& name);
