#include "worklanes/lanes_ops.h"

#include "support/text.h"
#include "support/time.h"
#include "worklanes/lanes_table.h"

namespace {

const std::string kOpsDash = "\xe2\x80\x94";  // the em dash of the replies

bool EndsSentence(char c) { return c == '.' || c == '!' || c == '?'; }

// A finished sentence: trimmed, without its final marks, kept from three
// bytes up.
void KeepSentence(const std::string& piece, std::vector<std::string>& steps) {
  std::string text = Trim(piece);
  while (!text.empty() && EndsSentence(text.back())) text.pop_back();
  if (text.size() >= 3) steps.push_back(std::move(text));
}

// The lane of a number that passes the lane check (1 to 5, a title), or
// null.
WorkLane* CheckedLane(LaneArray& lanes, std::int32_t lane) {
  if (lane < 1 || lane > kLaneCount) return nullptr;
  WorkLane& found = lanes[lane - 1];
  return found.title.empty() ? nullptr : &found;
}

// The first step that is active or failed; steps.size() when none is.
std::size_t ActiveStep(const WorkLane& lane) {
  for (std::size_t i = 0; i < lane.steps.size(); ++i) {
    if (lane.steps[i].state == '>' || lane.steps[i].state == '!') return i;
  }
  return lane.steps.size();
}

}  // namespace

std::vector<std::string> SplitTaskSteps(const std::string& text) {
  std::vector<std::string> steps;
  if (text.find('|') != std::string::npos) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t bar = text.find('|', start);
      std::string piece = Trim(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (!piece.empty()) steps.push_back(std::move(piece));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    return steps;
  }
  std::string piece;
  for (std::size_t i = 0; i < text.size(); ++i) {
    piece += text[i];
    if (!EndsSentence(text[i])) continue;
    const bool last = i + 1 == text.size();
    if (last || text[i + 1] == ' ' || text[i + 1] == '\t' || text[i + 1] == '\n') {
      KeepSentence(piece, steps);
      piece.clear();
    }
  }
  KeepSentence(piece, steps);
  return steps;
}

std::string NoWorkOnLane(std::int32_t lane) {
  return "ERROR: no work on lane " + std::to_string(lane) + " (work.status lists the lanes, 1-" +
         std::to_string(kLaneCount) + ")";
}

std::string WorkAdd(LaneTable& table, const std::string& task) {
  const std::string text = Trim(task);
  if (text.empty()) return "ERROR: usage  work.add <task " + kOpsDash + " one sentence per step, or a | b | c>";
  const std::vector<std::string> pieces = SplitTaskSteps(text);
  return table.Change([&](LaneArray& lanes, bool& changed) -> std::string {
    int index = 0;
    while (index < kLaneCount && lanes[index].busy) ++index;
    if (index == kLaneCount) {
      return "ERROR: all " + std::to_string(kLaneCount) + " lanes are busy " + kOpsDash +
             " work.status to see them, work.drop <n> to free one";
    }
    WorkLane& lane = lanes[index];
    lane = WorkLane{};
    lane.busy = true;
    lane.title = text;
    for (const std::string& piece : pieces) lane.steps.push_back(LaneStep{piece, 'o', ""});
    if (lane.steps.empty()) lane.steps.push_back(LaneStep{text, 'o', ""});
    lane.steps.front().state = '>';
    lane.started = lane.updated = NowEpochMs();
    changed = true;
    const std::string n = std::to_string(index + 1);
    return "OK: lane " + n + " loaded " + kOpsDash + " " + std::to_string(lane.steps.size()) + " step(s). work.take " +
           n + ", <who> to claim; work.done " + n + " checks steps off.";
  });
}

std::string WorkTake(LaneTable& table, std::int32_t number, const std::string& who) {
  return table.Change([&](LaneArray& lanes, bool& changed) -> std::string {
    WorkLane* lane = CheckedLane(lanes, number);
    if (lane == nullptr) return NoWorkOnLane(number);
    lane->worker = Trim(who);
    lane->updated = NowEpochMs();
    changed = true;
    return "OK: lane " + std::to_string(number) + " claimed by " + (lane->worker.empty() ? "(nobody)" : lane->worker);
  });
}

std::string WorkDone(LaneTable& table, std::int32_t number, const std::string& note) {
  return table.Change([&](LaneArray& lanes, bool& changed) -> std::string {
    WorkLane* lane = CheckedLane(lanes, number);
    if (lane == nullptr) return NoWorkOnLane(number);
    const std::string n = std::to_string(number);
    const std::size_t active = ActiveStep(*lane);
    if (active == lane->steps.size()) return "ERROR: lane " + n + " has no active step (work.status)";
    LaneStep& step = lane->steps[active];
    step.state = 'x';
    const std::string trimmed = Trim(note);
    if (!trimmed.empty()) step.note = trimmed;
    lane->updated = NowEpochMs();
    changed = true;
    const std::string count = std::to_string(lane->steps.size());
    if (active + 1 == lane->steps.size()) {
      lane->busy = false;
      return "OK: lane " + n + " COMPLETE (" + count + " steps) " + kOpsDash + " lane is free again";
    }
    lane->steps[active + 1].state = '>';
    return "OK: lane " + n + " step " + std::to_string(active + 1) + "/" + count + " done " + kOpsDash +
           " next: " + lane->steps[active + 1].text;
  });
}

std::string WorkFail(LaneTable& table, std::int32_t number, const std::string& note) {
  return table.Change([&](LaneArray& lanes, bool& changed) -> std::string {
    WorkLane* lane = CheckedLane(lanes, number);
    if (lane == nullptr) return NoWorkOnLane(number);
    const std::string n = std::to_string(number);
    const std::size_t active = ActiveStep(*lane);
    if (active == lane->steps.size()) return "ERROR: lane " + n + " has no active step";
    lane->steps[active].state = '!';
    lane->steps[active].note = Trim(note);
    lane->updated = NowEpochMs();
    changed = true;
    return "OK: lane " + n + " step " + std::to_string(active + 1) + " FAILED " + kOpsDash +
           " lane parks here (work.drop to clear, or fix and work.done to force past)";
  });
}

std::string WorkNote(LaneTable& table, std::int32_t number, const std::string& note) {
  return table.Change([&](LaneArray& lanes, bool& changed) -> std::string {
    WorkLane* lane = CheckedLane(lanes, number);
    if (lane == nullptr) return NoWorkOnLane(number);
    const std::string n = std::to_string(number);
    if (lane->steps.empty()) return "ERROR: lane " + n + " has no steps";
    std::size_t target = ActiveStep(*lane);
    if (target == lane->steps.size()) target = lane->steps.size() - 1;
    lane->steps[target].note = Trim(note);
    lane->updated = NowEpochMs();
    changed = true;
    return "OK: noted on lane " + n + " step " + std::to_string(target + 1);
  });
}

std::string WorkDrop(LaneTable& table, std::int32_t number) {
  if (number < 1 || number > kLaneCount) return NoWorkOnLane(number);
  return table.Change([&](LaneArray& lanes, bool& changed) -> std::string {
    lanes[number - 1] = WorkLane{};
    changed = true;
    return "OK: lane " + std::to_string(number) + " cleared";
  });
}
