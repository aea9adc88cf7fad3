#include "server/work_route.h"

#include "support/text.h"
#include "worklanes/lanes_ops.h"
#include "worklanes/lanes_report.h"
#include "worklanes/lanes_table.h"
#include "worklanes/lanes_verbs.h"

namespace {

// The operation a POST names, run on the table.
std::string RunOperation(LaneTable& table, const std::string& op, std::int32_t lane, const std::string& text) {
  if (op == "add") return WorkAdd(table, text);
  if (op == "done") return WorkDone(table, lane, text);
  if (op == "fail") return WorkFail(table, lane, text);
  if (op == "note") return WorkNote(table, lane, text);
  if (op == "take") return WorkTake(table, lane, text);
  if (op == "drop") return WorkDrop(table, lane);
  return "ERROR: want op=add|done|fail|note|take|drop";
}

}  // namespace

HttpAnswer HandleWorkRoute(const HttpRequest& request) {
  LaneTable& table = LaneTable::Instance();
  table.EnsureLoaded(WorkLanesPath());
  HttpAnswer answer;
  if (request.method != "POST") {
    answer.body = LanesJson(table);
    return answer;
  }
  const std::string reply = RunOperation(table, GetParam(request.query, "op"),
                                         LeadingLaneNumber(GetParam(request.query, "lane")),
                                         GetParam(request.query, "text"));
  answer.body = std::string("{\"ok\":") + (HasPrefix(reply, "ERROR") ? "false" : "true") +
                ",\"msg\":" + JsonString(reply) + "}";
  return answer;
}
