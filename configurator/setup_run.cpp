#include "configurator/setup_run.h"

#include "configurator/config_file_write.h"
#include "platform/files.h"

namespace {

int Severity(StepState state) {
  switch (state) {
    case StepState::kCurrent: return 0;
    case StepState::kChanged: return 1;
    case StepState::kOutOfDate: return 2;
    case StepState::kBlocked: return 3;
    case StepState::kFailed: return 4;
  }
  return 0;
}

}  // namespace

std::string OutcomeText(const StepOutcome& outcome) {
  switch (outcome.state) {
    case StepState::kCurrent: return "current";
    case StepState::kChanged: return outcome.changedText;
    case StepState::kOutOfDate: return "out of date";
    case StepState::kBlocked: return "BLOCKED (" + outcome.reason + ")";
    case StepState::kFailed: return "FAILED (" + outcome.reason + ")";
  }
  return "current";
}

StepOutcome SetupRun::Ensure(const std::string& path, const std::string& text, unsigned newMode) {
  return Edit(
      path, [&](const std::string&, bool exists, std::string& next) {
        if (exists && next == text) return false;
        next = text;
        return true;
      },
      newMode);
}

StepOutcome SetupRun::Edit(const std::string& path, const StepChange& change, unsigned newMode) {
  StepOutcome outcome;
  if (!apply) {
    // A check writes nothing and needs no lock: a file it cannot read is
    // out of date like a missing one.
    std::string current;
    const bool exists = platform::Stat(path).kind == platform::FileKind::File && ReadRegularFile(path, current);
    std::string next = current;
    if (change(current, exists, next)) outcome.state = StepState::kOutOfDate;
    return outcome;
  }
  const SharedEdit edit = EditConfigFile(
      set, path,
      [&](const SharedFileContent& current, std::string& next, std::string&) {
        next = current.bytes;
        return change(current.bytes, current.exists, next);
      },
      newMode);
  if (edit.written) outcome.state = StepState::kChanged;
  if (!edit.ok) {
    outcome.state = StepState::kFailed;
    outcome.reason = edit.reason;
  }
  return outcome;
}

void Combine(StepOutcome& into, const StepOutcome& part) {
  if (Severity(part.state) > Severity(into.state)) {
    into.state = part.state;
    into.reason = part.reason;
  }
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
