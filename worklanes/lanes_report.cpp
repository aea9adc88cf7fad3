#include "worklanes/lanes_report.h"

#include "support/json.h"
#include "support/time.h"
#include "support/utf8.h"
#include "worklanes/lanes_table.h"

namespace {

const std::string kReportDash = "\xe2\x80\x94";

const char* StepMarker(char state) {
  switch (state) {
    case 'x':
      return "[x]";
    case '>':
      return "[>]";
    case '!':
      return "[!]";
    default:
      return "[ ]";
  }
}

bool AnyFailed(const WorkLane& lane) {
  for (const LaneStep& step : lane.steps) {
    if (step.state == '!') return true;
  }
  return false;
}

std::string ReportQuoted(const std::string& text) {
  std::string quoted(1, '"');
  quoted += JsonEscapeNoCR(ToValidUtf8(text));
  quoted += '"';
  return quoted;
}

}  // namespace

std::string FormatAge(std::int64_t thenMs) {
  const std::int64_t now = NowEpochMs();
  if (thenMs >= now) return "just now";
  // In unsigned arithmetic the difference of any two 64-bit times fits.
  const std::uint64_t minutes =
      (static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(thenMs)) / 60000;
  if (minutes < 1) return "just now";
  if (minutes < 60) return std::to_string(minutes) + "m";
  return std::to_string(minutes / 60) + "h" + std::to_string(minutes % 60) + "m";
}

std::string WorkStatus(LaneTable& table) {
  return table.Read([](const LaneArray& lanes) {
    int busy = 0;
    for (const WorkLane& lane : lanes) busy += lane.busy ? 1 : 0;
    std::string out = "OK: WORK " + kReportDash + " " + std::to_string(busy) + "/" + std::to_string(kLaneCount) +
                      " lanes busy\n";
    bool listed = false;
    for (int i = 0; i < kLaneCount; ++i) {
      const WorkLane& lane = lanes[i];
      if (lane.title.empty()) continue;
      listed = true;
      std::size_t done = 0;
      for (const LaneStep& step : lane.steps) done += step.state == 'x' ? 1 : 0;
      const char* word = !lane.busy ? "done" : AnyFailed(lane) ? "FAILED" : "running";
      out += "  lane " + std::to_string(i + 1) + "  [" + word + " " + std::to_string(done) + "/" +
             std::to_string(lane.steps.size()) + "] " + lane.title;
      if (!lane.worker.empty()) out += " " + kReportDash + " " + lane.worker;
      out += " (" + FormatAge(lane.started) + ")\n";
      for (std::size_t s = 0; s < lane.steps.size(); ++s) {
        const LaneStep& step = lane.steps[s];
        out += std::string("     ") + StepMarker(step.state) + " " + std::to_string(s + 1) + ". " + step.text;
        if (!step.note.empty()) out += "   -- " + step.note;
        out += "\n";
      }
    }
    if (!listed) {
      out += "  (all lanes free " + kReportDash + " work.add <task> to load one)\n";
    } else if (busy < kLaneCount) {
      out += "  (" + std::to_string(kLaneCount - busy) + " lane(s) free " + kReportDash + " work.add stacks more)\n";
    }
    return out;
  });
}

std::string LanesJson(LaneTable& table) {
  return table.Read([](const LaneArray& lanes) {
    std::string out = "{\"ok\":true,\"max\":" + std::to_string(kLaneCount) + ",\"lanes\":[";
    for (int i = 0; i < kLaneCount; ++i) {
      const WorkLane& lane = lanes[i];
      if (i > 0) out += ',';
      out += "{\"id\":" + std::to_string(i + 1) + ",\"busy\":" + (lane.busy ? "true" : "false") +
             ",\"failed\":" + (AnyFailed(lane) ? "true" : "false") + ",\"title\":" + ReportQuoted(lane.title) +
             ",\"worker\":" + ReportQuoted(lane.worker) + ",\"started\":" + std::to_string(lane.started) +
             ",\"updated\":" + std::to_string(lane.updated) + ",\"steps\":[";
      for (std::size_t s = 0; s < lane.steps.size(); ++s) {
        const LaneStep& step = lane.steps[s];
        if (s > 0) out += ',';
        out += "{\"text\":" + ReportQuoted(step.text) + ",\"st\":" + ReportQuoted(std::string(1, step.state)) +
               ",\"note\":" + ReportQuoted(step.note) + "}";
      }
      out += "]}";
    }
    return out + "]}";
  });
}
