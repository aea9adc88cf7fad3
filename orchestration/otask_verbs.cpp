#include "orchestration/otask_verbs.h"

#include <array>

#include "orchestration/otask.h"
#include "orchestration/otask_exec.h"
#include "support/text.h"
#include "worklanes/harness_hold.h"
#include "worklanes/harness_messages.h"

namespace {

constexpr std::size_t kPrefixLength = 6;  // "otask:"

// The three row groups in help order: planning, the gate, execution.
std::array<std::span<const OtaskVerbRow>, 3> RowGroups() {
  return {OtaskPlanVerbRows(), OtaskGateVerbRows(), OtaskExecVerbRows()};
}

const OtaskVerbRow* FindRow(const std::string& verb) {
  for (std::span<const OtaskVerbRow> rows : RowGroups())
    for (const OtaskVerbRow& row : rows)
      if (verb == row.verb) return &row;
  return nullptr;
}

}  // namespace

std::string OtaskHelpText() {
  std::string help = "otask verbs: ";
  bool first = true;
  for (std::span<const OtaskVerbRow> rows : RowGroups()) {
    for (const OtaskVerbRow& row : rows) {
      if (!first) help += " | ";
      help += row.usage;
      first = false;
    }
  }
  return help;
}

void RunOtaskVerb(const std::string& caller, const std::string& line) {
  const std::string rest = Trim(line.size() > kPrefixLength ? line.substr(kPrefixLength) : std::string());
  const std::size_t cut = rest.find_first_of(" \t");
  const std::string verb = ToLowerCopy(rest.substr(0, cut));
  const std::string arg = cut == std::string::npos ? std::string() : Trim(rest.substr(cut));
  const OtaskVerbRow* row = FindRow(verb);
  std::string reply;
  {
    HarnessHold hold;
    reply = row != nullptr ? row->run(OtaskVerbCall{caller, arg}) : OtaskHelpText();
    // One check after every verb, not one per editing verb: no edit of
    // steps, flows or pairing, present or future, slips past the gate.
    if (Otask* own = FindOtask(caller)) {
      const std::string note = ReopenGateOfChangedPlan(*own);
      if (!note.empty()) reply += "\n" + note;
    }
  }
  // The hold's release wrote the files the verb saved: only now is the
  // change answered, so an answer is never lost to a crash.
  HarnessHold hold;
  SendHarnessDm(caller, reply);
}
