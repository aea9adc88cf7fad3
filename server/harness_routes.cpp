#include "server/harness_routes.h"

#include "worklanes/arena_lanes.h"
#include "worklanes/task_routes.h"

namespace {

// The decided answer as it is: a listing of many tasks is megabytes, so its
// body is moved, never copied.
template <typename Answer>
HttpAnswer Json(Answer decided) {
  HttpAnswer answer;
  answer.status = decided.status;
  answer.contentType = "application/json";
  answer.body = std::move(decided.body);
  return answer;
}

std::string Name(const HttpRequest& request) { return GetParam(request.query, "name"); }

}  // namespace

HttpAnswer HandleTaskList(const HttpRequest&) { return Json(TaskListRoute()); }
HttpAnswer HandleTaskGet(const HttpRequest& request) { return Json(TaskGetRoute(Name(request))); }
HttpAnswer HandleTaskRoster(const HttpRequest&) { return Json(TaskRosterRoute()); }

HttpAnswer HandleTaskCreate(const HttpRequest& request) {
  TaskCreateRequest create;
  create.name = Name(request);
  create.nprog = GetParam(request.query, "nprog");
  create.nrev = GetParam(request.query, "nrev");
  create.meistro = GetParam(request.query, "meistro");
  create.body = request.body;
  return Json(TaskCreateRoute(create));
}

HttpAnswer HandleTaskAssign(const HttpRequest& request) {
  return Json(TaskAssignRoute(Name(request), GetParam(request.query, "progs"), GetParam(request.query, "revs")));
}

HttpAnswer HandleTaskStart(const HttpRequest& request) { return Json(TaskStartRoute(Name(request))); }
HttpAnswer HandleTaskPause(const HttpRequest& request) { return Json(TaskPauseRoute(Name(request))); }
HttpAnswer HandleTaskDelete(const HttpRequest& request) { return Json(TaskDeleteRoute(Name(request))); }

HttpAnswer HandleArenaLanes(const HttpRequest& request) {
  if (request.method == "POST") return Json(ArenaLanesControl(GetParam(request.query, "action")));
  return Json(ArenaLanesStatus(GetParam(request.query, "tail"), GetParam(request.query, "qa")));
}
