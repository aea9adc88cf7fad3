#include "worklanes/task_grammar.h"

#include "interpreter/console.h"
#include "interpreter/family_table.h"
#include "support/caller_context.h"
#include "support/crew_name.h"
#include "support/text.h"
#include "worklanes/verb_words.h"

namespace {

struct TaskVerbRow {
  const char* name;
  const char* synopsis;  // as the usage reply and the help text quote it
  unsigned fields;       // how many fields the arguments split into
  unsigned present;      // how many must be there
  unsigned nonEmpty;     // how many of the first must be non-empty
  std::string (*run)(TaskCall& call);
};

// In the order of the help text.
constexpr TaskVerbRow kTaskVerbs[] = {
    {"create", "task.create <crew>, <desc>", 2, 2, 2, TaskCreate},
    {"leaf", "task.leaf <crew>, <id>, <grade>, <dur-csv>, <prereq-csv>, <rails>, <spec>", 7, 7, 2, TaskLeaf},
    {"state", "task.state <crew>, <id[/leafN]>, <newstate>, <seat>", 4, 4, 4, TaskState},
    {"token", "task.token <crew>, <id[/leafN]>, <toSeat>, <bySeat>", 4, 4, 4, TaskToken},
    {"assign", "task.assign <crew>, <id>, <leafN>, <seat>[, <by>]", 5, 4, 4, TaskAssign},
    {"advance", "task.advance <crew>, <id>, <leafN>, <seat>", 4, 4, 4, TaskAdvance},
    {"complete", "task.complete <crew>, <id>, <leafN>, <seat>, <verdict>", 5, 5, 4, TaskComplete},
    {"archive", "task.archive <crew>, <id>, <finished|canceled>", 3, 3, 3, TaskArchive},
};

bool FieldsFit(const TaskVerbRow& row, const std::vector<std::string>& fields) {
  if (fields.size() < row.present) return false;
  for (unsigned i = 0; i < row.nonEmpty; ++i) {
    if (fields[i].empty()) return false;
  }
  return true;
}

// The person at this machine and in-process actors may act for any seat.
bool MayNameAnySeat(const std::string& caller) {
  return caller == "console" || caller == "cli" || CallerContext::ActsForAnySeat();
}

}  // namespace

std::string TaskHelpText() {
  std::string text = "OK: task grammar \xe2\x80\x94";
  for (const TaskVerbRow& row : kTaskVerbs) text += std::string("\n  ") + row.synopsis;
  return text;
}

std::string TaskGrammar(Console& console, const std::string& verbText, const std::string& argText) {
  const FamilyWords words = ReadFamilyWords(verbText, argText);
  const std::string& verb = words.verb;
  const std::string& args = words.args;
  if (verb.empty() || verb == "help" || verb == "?") return TaskHelpText();
  for (const TaskVerbRow& row : kTaskVerbs) {
    if (verb != row.name) continue;
    TaskCall call{console, SplitTopLevelCommas(args, row.fields), console.currentIdentity, false};
    if (!FieldsFit(row, call.fields)) return std::string("ERROR: usage  ") + row.synopsis;
    // Every verb names its crew first: one rule for it, here, as on the
    // team routes.
    if (const std::string problem = CrewNameProblem(call.fields[0]); !problem.empty()) return "ERROR: " + problem;
    call.fields.resize(row.fields);
    call.anySeat = MayNameAnySeat(call.caller);
    return row.run(call);
  }
  std::string names;
  for (const TaskVerbRow& row : kTaskVerbs) {
    if (!names.empty()) names += '|';
    names += row.name;
  }
  return "ERROR: unknown task verb '" + verb + "' (" + names + ")";
}

void InstallTaskGrammar() { InstallFamilyHandler(VerbFamily::Task, TaskGrammar); }
