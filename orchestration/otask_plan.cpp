// The planning verbs: the owner drafts its otask and decomposes it into
// steps and flows. They check no state (flows excepted): steps may be edited
// while the task is underway, and the execution verbs guard their cursors.
#include <algorithm>
#include <climits>
#include <cctype>

#include "orchestration/otask.h"
#include "orchestration/otask_text.h"
#include "orchestration/otask_verbs.h"
#include "support/text.h"
#include "worklanes/task_files.h"

namespace {

const char* const kNoOtaskFirst = "no otask — otask:new <title> first";
const char* const kNoOtask = "no otask";

// Whether the 1-based number names a step of the task.
bool IsStepNumber(const Otask& task, std::int32_t n) {
  return n >= 1 && static_cast<std::size_t>(n) <= task.steps.size();
}

std::vector<OtaskStep> PendingSteps(const std::vector<std::string>& texts) {
  std::vector<OtaskStep> steps;
  for (const std::string& text : texts) steps.push_back(OtaskStep{text});
  return steps;
}

void ReplaceStep(Otask& task, std::int32_t n, const std::vector<std::string>& texts) {
  const auto at = task.steps.begin() + (n - 1);
  const auto next = task.steps.erase(at);
  const std::vector<OtaskStep> fresh = PendingSteps(texts);
  task.steps.insert(next, fresh.begin(), fresh.end());
}

std::string StepCountLine(const Otask& task) {
  return "now " + std::to_string(task.steps.size()) + " steps:\n" + RenderOtaskSteps(task);
}

// scanf's "%d" at `at`: blanks, a sign, at least one digit; saturated at
// the 32-bit limits instead of overflowing.
bool ScanInt(const std::string& text, std::size_t& at, std::int64_t& value) {
  std::size_t i = at;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  std::int64_t magnitude = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'), std::int64_t{INT32_MAX} + 1);
  value = std::clamp<std::int64_t>(negative ? -magnitude : magnitude, INT32_MIN, INT32_MAX);
  at = i;
  return true;
}

// One range of the flows verb, as scanf reads "%d-%d" and, failing that,
// "%d" (a-a); text after the numbers is ignored.
bool ReadRange(const std::string& piece, std::int64_t& a, std::int64_t& b) {
  std::size_t at = 0;
  if (!ScanInt(piece, at, a)) return false;
  std::size_t second = at + 1;
  if (at < piece.size() && piece[at] == '-' && ScanInt(piece, second, b)) return true;
  b = a;
  return true;
}

// The flow number of each step for the ranges; false unless they cover
// every step exactly once.
bool AssignFlows(const std::vector<std::string>& ranges, std::size_t steps, std::vector<std::int32_t>& flowOf) {
  if (ranges.empty()) return false;
  flowOf.assign(steps, 0);
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    std::int64_t a = 0;
    std::int64_t b = 0;
    if (!ReadRange(ranges[r], a, b)) return false;
    if (a < 1 || b < a || b > static_cast<std::int64_t>(steps)) return false;
    for (std::int64_t s = a; s <= b; ++s) {
      std::int32_t& flow = flowOf[static_cast<std::size_t>(s - 1)];
      if (flow != 0) return false;
      flow = static_cast<std::int32_t>(r + 1);
    }
  }
  return std::find(flowOf.begin(), flowOf.end(), 0) == flowOf.end();
}

std::string VerbNew(const OtaskVerbCall& call) {
  if (call.arg.empty()) return "usage: otask:new <title>";
  Otask& task = Otasks[call.caller] = Otask{};
  task.owner = call.caller;
  task.title = call.arg;
  SaveOtask(task);
  return "otask " + QuotedTitle(task) + " drafted — set otask:intent, then otask:steps s1 | s2 | ...";
}

std::string VerbIntent(const OtaskVerbCall& call) {
  Otask* task = FindOtask(call.caller);
  if (task == nullptr) return kNoOtaskFirst;
  if (call.arg.empty()) return "usage: otask:intent <terse explanation>";
  task->intent = call.arg;
  SaveOtask(*task);
  return "intent set";
}

std::string VerbSteps(const OtaskVerbCall& call) {
  Otask* task = FindOtask(call.caller);
  if (task == nullptr) return kNoOtaskFirst;
  const std::vector<std::string> pieces = SplitPipeList(call.arg);
  if (pieces.empty()) return "usage: otask:steps <step 1> | <step 2> | ...";
  task->steps = PendingSteps(pieces);
  SaveOtask(*task);
  return std::to_string(pieces.size()) + " steps set:\n" + RenderOtaskSteps(*task);
}

std::string VerbAdd(const OtaskVerbCall& call) {
  Otask* task = FindOtask(call.caller);
  if (task == nullptr) return kNoOtaskFirst;
  if (call.arg.empty()) return "usage: otask:add <one sentence>";
  task->steps.push_back(OtaskStep{call.arg});
  SaveOtask(*task);
  return "step " + std::to_string(task->steps.size()) + " added";
}

std::string VerbSubdivide(const OtaskVerbCall& call) {
  Otask* task = FindOtask(call.caller);
  if (task == nullptr) return kNoOtask;
  const std::int32_t n = ReadTaskNumber(call.arg);
  const std::size_t bar = call.arg.find('|');
  if (!IsStepNumber(*task, n) || bar == std::string::npos)
    return "usage: otask:subdivide <n> | <finer step A> | <finer step B>";
  const std::vector<std::string> pieces = SplitPipeList(call.arg.substr(bar + 1));
  if (pieces.size() != 2) return "subdivide takes exactly 2 finer steps: otask:subdivide <n> | <A> | <B>";
  ReplaceStep(*task, n, pieces);
  SaveOtask(*task);
  return "step " + std::to_string(n) + " subdivided; " + StepCountLine(*task);
}

std::string VerbCombine(const OtaskVerbCall& call) {
  Otask* task = FindOtask(call.caller);
  if (task == nullptr) return kNoOtask;
  const std::vector<std::string> items = SplitItems(call.arg);
  const std::int32_t n = ReadTaskNumber(ElementOr(items, 0, ""));
  const std::int32_t m = ReadTaskNumber(ElementOr(items, 1, ""));
  if (!IsStepNumber(*task, n) || !IsStepNumber(*task, m) || n == m)
    return "usage: otask:combine <n> <m>   (two distinct step numbers)";
  const std::int32_t lo = std::min(n, m);
  const std::int32_t hi = std::max(n, m);
  OtaskStep& kept = task->steps[static_cast<std::size_t>(lo - 1)];
  kept.text += " " + task->steps[static_cast<std::size_t>(hi - 1)].text;
  task->steps.erase(task->steps.begin() + (hi - 1));
  SaveOtask(*task);
  return "steps combined into " + std::to_string(lo) + "; " + StepCountLine(*task);
}

std::string VerbSplit(const OtaskVerbCall& call) {
  Otask* task = FindOtask(call.caller);
  if (task == nullptr) return kNoOtask;
  const std::int32_t n = ReadTaskNumber(call.arg);
  if (!IsStepNumber(*task, n)) return "usage: otask:split <n>";
  const std::vector<std::string> sentences = SplitSentences(task->steps[static_cast<std::size_t>(n - 1)].text);
  if (sentences.size() < 2)
    return "step " + std::to_string(n) + " is a single sentence — use otask:subdivide <n> | <A> | <B> to refine it";
  ReplaceStep(*task, n, sentences);
  SaveOtask(*task);
  return "step " + std::to_string(n) + " split into " + std::to_string(sentences.size()) + "; " +
         StepCountLine(*task);
}

std::string VerbFlows(const OtaskVerbCall& call) {
  Otask* task = FindOtask(call.caller);
  if (task == nullptr) return kNoOtask;
  if (task->state == "working") return "task is underway — flows are set before otask:post";
  const std::vector<std::string> ranges = SplitPipeList(call.arg);
  std::vector<std::int32_t> flowOf;
  if (!AssignFlows(ranges, task->steps.size(), flowOf))
    return "usage: otask:flows <a>-<b> | <c>-<d> | ... — the ranges must cover every step exactly once (flows are "
           "mutually independent)";
  for (std::size_t s = 0; s < task->steps.size(); ++s) task->steps[s].flow = flowOf[s];
  task->flows.assign(ranges.size(), OtaskFlow{});
  SaveOtask(*task);
  return std::to_string(ranges.size()) +
         " independent flows set — otask:crew <flow#> <progHaiku> <revHaiku> to pair each:\n" +
         RenderOtaskSteps(*task);
}

std::string VerbCrew(const OtaskVerbCall& call) {
  Otask* task = FindOtask(call.caller);
  if (task == nullptr) return kNoOtask;
  const std::vector<std::string> items = SplitItems(call.arg);
  const std::int32_t k = ReadTaskNumber(ElementOr(items, 0, ""));
  const std::string programmer = ElementOr(items, 1, "");
  const std::string reviewer = ElementOr(items, 2, "");
  if (k < 1 || static_cast<std::size_t>(k) > task->flows.size() || programmer.empty() || reviewer.empty())
    return "usage: otask:crew <flow#> <progBot> <revBot>   (otask:flows first)";
  OtaskFlow& flow = task->flows[static_cast<std::size_t>(k - 1)];
  flow.programmer = programmer;
  flow.reviewer = reviewer;
  SaveOtask(*task);
  return "flow " + std::to_string(k) + " paired: " + programmer + " codes, " + reviewer + " reviews, " +
         call.caller + " accepts last";
}

std::string VerbReviewer(const OtaskVerbCall& call) {
  Otask* task = FindOtask(call.caller);
  if (task == nullptr) return kNoOtask;
  // A callsign never holds a line break: one would end the file's line.
  if (!IsUsableOtaskName(call.arg)) return "usage: otask:reviewer <callsign>";
  task->reviewer = call.arg;
  SaveOtask(*task);
  return "reviewer paired: " + call.arg;
}

std::string VerbShow(const OtaskVerbCall& call) {
  const std::string name = call.arg.empty() ? call.caller : call.arg;
  const Otask* task = FindOtask(name);
  if (task == nullptr) return "no otask for " + name;
  std::string out = "OTASK " + QuotedTitle(*task) + " — " + task->owner;
  if (!task->reviewer.empty()) out += " (reviewer: " + task->reviewer + ")";
  out += " — state: " + task->state + "\n";
  if (!task->intent.empty()) out += "INTENT: " + task->intent + "\n";
  out += RenderOtaskSteps(*task);
  if (task->state == "posted") {
    out += "awaiting sign-off:";
    for (const std::string& bot : task->pending) out += " " + bot;
    out += "\n";
  }
  return out;
}

constexpr OtaskVerbRow kPlanRows[] = {
    {"new", "new <title>", VerbNew},
    {"intent", "intent <text>", VerbIntent},
    {"steps", "steps s1 | s2 | ...", VerbSteps},
    {"add", "add <s>", VerbAdd},
    {"subdivide", "subdivide <n> | <A> | <B>", VerbSubdivide},
    {"combine", "combine <n> <m>", VerbCombine},
    {"split", "split <n>", VerbSplit},
    {"flows", "flows a-b | c-d | ...", VerbFlows},
    {"crew", "crew <f> <prog> <rev>", VerbCrew},
    {"reviewer", "reviewer <bot>", VerbReviewer},
    {"show", "show [owner]", VerbShow},
};

}  // namespace

std::span<const OtaskVerbRow> OtaskPlanVerbRows() { return kPlanRows; }
