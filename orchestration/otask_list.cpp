#include "orchestration/otask_list.h"

#include "orchestration/otask.h"
#include "support/json.h"
#include "support/utf8.h"

namespace {

std::string Str(const std::string& text) { return "\"" + JsonEscape(ToValidUtf8(text)) + "\""; }

void AppendOtask(std::string& out, const Otask& task) {
  std::uint64_t done = 0;
  for (const OtaskStep& step : task.steps) done += step.status == "done" ? 1 : 0;
  out += "{\"owner\":" + Str(task.owner) + ",\"title\":" + Str(task.title) + ",\"intent\":" + Str(task.intent) +
         ",\"reviewer\":" + Str(task.reviewer) + ",\"state\":" + Str(task.state) +
         ",\"cur\":" + std::to_string(task.cur) + ",\"done\":" + std::to_string(done) +
         ",\"t0\":" + std::to_string(task.t0) + ",\"tstep\":" + std::to_string(task.tstep) + ",\"pending\":[";
  bool first = true;
  for (const std::string& name : task.pending) {
    out += (first ? "" : ",") + Str(name);
    first = false;
  }
  out += "],\"flows\":[";
  first = true;
  for (const OtaskFlow& flow : task.flows) {
    out += std::string(first ? "" : ",") + "{\"prog\":" + Str(flow.programmer) + ",\"rev\":" + Str(flow.reviewer) +
           ",\"cur\":" + std::to_string(flow.cur) + ",\"tstep\":" + std::to_string(flow.tstep) +
           ",\"complete\":" + (flow.complete ? "true" : "false") + "}";
    first = false;
  }
  out += "],\"steps\":[";
  first = true;
  for (const OtaskStep& step : task.steps) {
    out += std::string(first ? "" : ",") + "{\"text\":" + Str(step.text) + ",\"status\":" + Str(step.status) +
           ",\"flow\":" + std::to_string(step.flow) + "}";
    first = false;
  }
  out += "]}";
}

}  // namespace

std::string OtaskJson(const Otask& task) {
  std::string out;
  AppendOtask(out, task);
  return out;
}

std::string OtaskListJson() {
  std::string out = "{\"ok\":true,\"otasks\":[";
  bool first = true;
  for (const auto& [owner, task] : Otasks) {
    if (!first) out += ",";
    AppendOtask(out, task);
    first = false;
  }
  return out + "]}";
}
