#include "worklanes/lanes_verbs.h"

#include <climits>

#include "interpreter/family_table.h"
#include "support/text.h"
#include "worklanes/lanes_ops.h"
#include "worklanes/lanes_report.h"
#include "worklanes/lanes_table.h"
#include "worklanes/verb_words.h"

namespace {

using VerbRun = std::string (*)(LaneTable& table, const std::string& args);

std::string RunStatus(LaneTable& table, const std::string&) { return WorkStatus(table); }
std::string RunHelp(LaneTable&, const std::string&) { return WorkHelpText(); }
std::string RunAdd(LaneTable& table, const std::string& args) { return WorkAdd(table, args); }
std::string RunTake(LaneTable& table, const std::string& args) {
  const LaneArgs split = SplitLaneArgs(args);
  return WorkTake(table, split.lane, split.rest);
}
std::string RunDone(LaneTable& table, const std::string& args) {
  const LaneArgs split = SplitLaneArgs(args);
  return WorkDone(table, split.lane, split.rest);
}
std::string RunFail(LaneTable& table, const std::string& args) {
  const LaneArgs split = SplitLaneArgs(args);
  return WorkFail(table, split.lane, split.rest);
}
std::string RunNote(LaneTable& table, const std::string& args) {
  const LaneArgs split = SplitLaneArgs(args);
  return WorkNote(table, split.lane, split.rest);
}
std::string RunDrop(LaneTable& table, const std::string& args) { return WorkDrop(table, SplitLaneArgs(args).lane); }

struct WorkVerbRow {
  const char* names;  // the verb and its aliases, blank-separated
  const char* help;   // its line of the help text; null: not listed
  VerbRun run;
};

// In the order of the help text.
constexpr WorkVerbRow kWorkVerbs[] = {
    {"add", "  work.add <task>       load the first free lane (one sentence per step; ' | ' also splits)", RunAdd},
    {"status list", "  work / work.status    the step-by-step summary of every lane", RunStatus},
    {"take", "  work.take <n>, <who>  claim lane n", RunTake},
    {"done", "  work.done <n>[, note] check off the active step and advance (last step frees the lane)", RunDone},
    {"fail", "  work.fail <n>, <note> fail the active step (lane parks)", RunFail},
    {"note", "  work.note <n>, <note> annotate the active step", RunNote},
    {"drop", "  work.drop <n>         clear lane n", RunDrop},
    {"help ?", nullptr, RunHelp},
};

const WorkVerbRow* FindVerb(const std::string& verb) {
  for (const WorkVerbRow& row : kWorkVerbs) {
    for (const std::string& name : SplitBlanks(row.names)) {
      if (name == verb) return &row;
    }
  }
  return nullptr;
}

}  // namespace

std::int32_t LeadingLaneNumber(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) {
      value = static_cast<std::int64_t>(INT_MAX) + 1;
      break;
    }
  }
  if (negative) return value > INT_MAX ? INT_MIN : static_cast<std::int32_t>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<std::int32_t>(value);
}

LaneArgs SplitLaneArgs(const std::string& args) {
  std::size_t start = args.find_first_not_of(" \t");
  const std::string text = start == std::string::npos ? std::string() : args.substr(start);
  const std::size_t comma = text.find(',');
  LaneArgs split;
  split.lane = LeadingLaneNumber(text.substr(0, comma));
  if (comma != std::string::npos) {
    const std::size_t rest = text.find_first_not_of(" \t", comma + 1);
    if (rest != std::string::npos) split.rest = text.substr(rest);
  }
  return split;
}

std::string WorkHelpText() {
  std::string text = "OK: work \xe2\x80\x94 the " + std::to_string(kLaneCount) +
                     "-lane orchestrator. Stack work: one lane per job, next free lane when the rest are busy.\n";
  for (const WorkVerbRow& row : kWorkVerbs) {
    if (row.help != nullptr) text += std::string(row.help) + "\n";
  }
  return text;
}

std::string WorkLanes(Console&, const std::string& verbText, const std::string& argText) {
  const FamilyWords words = ReadFamilyWords(verbText, argText);
  const std::string verb = words.verb.empty() ? "status" : words.verb;
  const std::string& args = words.args;
  LaneTable& table = LaneTable::Instance();
  table.EnsureLoaded(WorkLanesPath());
  const WorkVerbRow* row = FindVerb(verb);
  if (row == nullptr) return "ERROR: unknown work verb '" + verb + "'\n" + WorkHelpText();
  return row->run(table, args);
}

void InstallWorkLanes() { InstallFamilyHandler(VerbFamily::Work, WorkLanes); }
