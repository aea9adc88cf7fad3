#include "orchestration/taskforce_verbs.h"

#include <cstdint>
#include <vector>

#include "orchestration/meistros.h"
#include "orchestration/taskforce_procedure.h"
#include "support/caller_context.h"
#include "support/text.h"
#include "worklanes/harness_hold.h"
#include "worklanes/harness_messages.h"
#include "worklanes/task_files.h"

namespace {

constexpr const char* kTaskforceDash = " \xe2\x80\x94 ";  // blank, em dash, blank
constexpr std::size_t kTaskforcePrefixLength = 10;        // "taskforce:"

struct VerbCall {
  const std::string& sender;
  const std::string& args;  // trimmed text after the verb word
};

// TaskforceWords separated by blanks, TABs or line ends; no empty words.
std::vector<std::string> TaskforceWords(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  for (;;) {
    at = text.find_first_not_of(" \t\r\n\v\f", at);
    if (at == std::string::npos) return words;
    const std::size_t stop = text.find_first_of(" \t\r\n\v\f", at);
    words.push_back(text.substr(at, stop == std::string::npos ? std::string::npos : stop - at));
    at = stop;
  }
}

std::string Word(const std::vector<std::string>& words, std::size_t i) { return i < words.size() ? words[i] : ""; }
std::string Count(std::size_t n) { return std::to_string(n); }

// The text before the first "|" (all of it when there is none).
std::string BeforeBar(const std::string& text) { return text.substr(0, text.find('|')); }

std::string Prepare(const VerbCall& call) {
  const std::vector<std::string> words = TaskforceWords(BeforeBar(call.args));
  const std::size_t bar = call.args.find('|');
  const std::string goal = bar == std::string::npos ? std::string() : Trim(call.args.substr(bar + 1));
  const std::string task = Word(words, 0), meistro = Word(words, 1);
  if (task.empty() || !IsMeistroName(meistro))
    return "usage: taskforce:prepare <task> <meistro> <maxSubdivides> <difficulty1-10> | <goal>";
  const std::int32_t depth = words.size() > 2 ? ReadTaskNumber(words[2]) : 4;
  const std::int32_t difficulty = words.size() > 3 ? ReadTaskNumber(words[3]) : 5;
  if (const std::string refusal = PrepareTaskforce(task, meistro, goal, depth, difficulty); !refusal.empty())
    return refusal == kNoTaskforceGoal ? refusal + " (give one after '|', or set the task's goal first)" : refusal;
  const TaskforceTask& record = Taskforces[task];
  return "decomposing '" + task + "'" + kTaskforceDash + "recursive binary split (max " + std::to_string(record.maxDepth) +
         ", difficulty " + std::to_string(record.difficulty) + "/10); kicked " + meistro;
}

std::string Split(const VerbCall& call) {
  const std::vector<std::string> words = TaskforceWords(BeforeBar(call.args));
  const std::string task = Word(words, 0), piece = Word(words, 1);
  const std::size_t bar = call.args.find('|');
  std::string a, b;
  if (bar != std::string::npos) {
    const std::string halves = call.args.substr(bar + 1);
    const std::size_t second = halves.find('|');
    a = Trim(halves.substr(0, second));
    if (second != std::string::npos) b = Trim(halves.substr(second + 1));
  }
  if (task.empty() || piece.empty() || a.empty() || b.empty()) return "usage: taskforce:split <task> <pieceId> | <A> | <B>";
  if (!SplitPiece(task, ReadTaskNumber(piece), a, b)) return "no such pending piece " + piece + " on '" + task + "'";
  const TaskforceTask& record = Taskforces[task];
  if (!record.decomposing)
    return "split piece " + piece + kTaskforceDash + "DECOMPOSITION COMPLETE: " + Count(record.steps.size()) +
           " steps into the queues (approve to run)";
  return "split piece " + piece + kTaskforceDash + Count(record.pending.size()) + " pending, " + Count(record.steps.size()) +
         " steps so far";
}

std::string Atomic(const VerbCall& call) {
  const std::vector<std::string> words = TaskforceWords(call.args);
  const std::string task = Word(words, 0), piece = Word(words, 1);
  if (task.empty() || piece.empty()) return "usage: taskforce:atomic <task> <pieceId>";
  if (!MarkPieceAtomic(task, ReadTaskNumber(piece))) return "no such pending piece " + piece;
  const TaskforceTask& record = Taskforces[task];
  std::string reply = "piece " + piece + " is atomic (step " + Count(record.steps.size()) + ")";
  if (!record.decomposing) reply += kTaskforceDash + std::string("DECOMPOSITION COMPLETE: ") + Count(record.steps.size()) + " steps";
  return reply;
}

std::string Agree(const VerbCall& call) {
  const std::string& task = call.args;
  if (task.empty()) return "usage: taskforce:agree <task>";
  // An agreement is kept in the state file, which holds bot names only.
  if (!IsCrewBotName(call.sender)) return "can't agree" + std::string(kTaskforceDash) + "'" + call.sender + "' is not a bot name";
  if (!RecordPlanAgreement(task, call.sender))
    return "can't agree" + std::string(kTaskforceDash) + "'" + task + "' isn't in review (or no such taskforce)";
  const TaskforceTask& record = Taskforces[task];
  if (record.greenlit) return call.sender + " agreed on '" + task + "'" + kTaskforceDash + "GREEN LIGHT, awaiting user approval";
  return call.sender + " agreed on '" + task + "' (" + Count(record.agreed.size()) + "/" +
         Count(GetMeistroCrew(record.meistro).size()) + " agreed)";
}

std::string Approve(const VerbCall& call) {
  const std::string& task = call.args;
  // Only the person at this machine approves, proven by the connection the
  // line came by (never by the name "operator"); a bot is told so.
  if (!CallerContext::IsOperator()) return "only the operator approves a taskforce" + std::string(kTaskforceDash) + "'" + task + "' unchanged";
  switch (ApproveTaskforce(task)) {
    case Approval::kApproved:
      return "APPROVED '" + task + "'" + kTaskforceDash + "all bots go (" + Count(Taskforces[task].steps.size()) + " steps)";
    case Approval::kNoSuchTaskforce:
      return "no such taskforce '" + task + "'";
    case Approval::kDecomposing:
      return "still decomposing '" + task + "'" + kTaskforceDash + Count(Taskforces[task].pending.size()) + " pieces pending";
    case Approval::kReviewing:
      return "team still reviewing the plan" + std::string(kTaskforceDash) + "wait for green light";
    case Approval::kNotGreenlit:
      break;
  }
  return "not greenlit yet";
}

std::string Green(const VerbCall& call) {
  const std::vector<std::string> words = TaskforceWords(call.args);
  const std::string task = Word(words, 0), step = Word(words, 1), role = Word(words, 2);
  const int roleIndex = MeistroRoleIndex(ToLowerCopy(role));
  if (task.empty() || step.empty() || roleIndex < 0)
    return "usage: taskforce:green <task> <step#> <programmer|reviewer|validator>";
  const std::int32_t number = ReadTaskNumber(step);
  if (number < 1 || !SetStepGreen(task, number - 1, roleIndex, call.sender))
    return "not found" + std::string(kTaskforceDash) + "check task / step# / role";
  const TaskforceTask& record = Taskforces[task];
  std::string reply = call.sender + " green on step " + step + " (" + role + ")";
  if (IsStepGreen(record.steps[static_cast<std::size_t>(number - 1)]))
    reply += kTaskforceDash + std::string("STEP ") + step + " fully green (3/3)";
  if (AllStepsGreen(record)) reply += kTaskforceDash + std::string("TASK COMPLETE, all green across the board");
  return reply;
}

std::string Status(const VerbCall& call) { return TaskforceStatusJson(call.args); }

// One row per verb: its word, its entry in the help text (null: offered
// only by the message that asks for it) and what it does.
struct TaskforceVerbRow {
  const char* name;
  const char* help;
  std::string (*run)(const VerbCall&);
};

const TaskforceVerbRow kTaskforceVerbs[] = {
    {"prepare", "prepare <task> <meistro> <maxSubdivides> <diff1-10> | <goal>", Prepare},
    {"split", "split <task> <pieceId> | <A> | <B>", Split},
    {"atomic", "atomic <task> <pieceId>", Atomic},
    {"agree", nullptr, Agree},
    {"approve", "approve <task>", Approve},
    {"green", "green <task> <step#> <role>", Green},
    {"status", "status <task>", Status},
};

std::string HelpText() {
  std::string help = "taskforce verbs: ";
  bool first = true;
  for (const TaskforceVerbRow& row : kTaskforceVerbs) {
    if (row.help == nullptr) continue;
    if (!first) help += " \xc2\xb7 ";  // blank, middle dot, blank
    help += row.help;
    first = false;
  }
  return help;
}

}  // namespace

void RunTaskforceVerb(const std::string& sender, const std::string& line) {
  const std::string rest = Trim(line.size() > kTaskforcePrefixLength ? line.substr(kTaskforcePrefixLength) : std::string());
  const std::size_t verbEnd = rest.find_first_of(" \t");
  const std::string verb = ToLowerCopy(rest.substr(0, verbEnd));
  const std::string args = verbEnd == std::string::npos ? std::string() : Trim(rest.substr(verbEnd));
  HarnessHold hold;
  const VerbCall call{sender, args};
  std::string reply = HelpText();
  for (const TaskforceVerbRow& row : kTaskforceVerbs)
    if (verb == row.name) reply = row.run(call);
  SendHarnessDm(sender, reply);
}
