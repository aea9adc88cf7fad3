#include "server/vc_view_routes.h"

#include <memory>
#include <mutex>
#include <utility>

namespace {

// The installed callable, shared so that a call in flight keeps its copy
// while another thread installs a new one. Guarded by gViewsMutex.
std::mutex gViewsMutex;
std::shared_ptr<const VcViewBridgeFn> gViews;

}  // namespace

void InstallVcViewBridge(VcViewBridgeFn bridge) {
  std::shared_ptr<const VcViewBridgeFn> next;
  if (bridge) next = std::make_shared<const VcViewBridgeFn>(std::move(bridge));
  std::lock_guard<std::mutex> lock(gViewsMutex);
  gViews.swap(next);
}

HttpAnswer HandleVcView(const HttpRequest& request) {
  std::shared_ptr<const VcViewBridgeFn> views;
  {
    std::lock_guard<std::mutex> lock(gViewsMutex);
    views = gViews;
  }
  if (!views) return JsonError("503 Service Unavailable", "the version-control views are not available in this build");
  const std::string view = request.path.substr(request.path.rfind('/') + 1);
  std::optional<VcViewReply> reply =
      (*views)(view, [&request](const char* name) { return GetParam(request.query, name); });
  if (!reply) return JsonError("503 Service Unavailable", "mw is shutting down");
  HttpAnswer answer;
  answer.status = reply->status;
  answer.body = std::move(reply->json);  // a large listing is not copied again
  return answer;
}
