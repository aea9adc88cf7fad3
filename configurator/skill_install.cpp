#include "configurator/skill_install.h"

#include "configurator/catalogue.h"
#include "configurator/claude_paths.h"
#include "platform/files.h"

namespace {

constexpr const char kRetiredSkill[] = "marrownode-worker";

// Removes the retired skill's SKILL.md (kept in the set) and its folder
// when that is then empty.
StepOutcome RemoveRetiredSkill(SetupRun& run) {
  StepOutcome outcome;
  const std::string folder = ClaudeSkillsDir() + "/" + kRetiredSkill;
  const std::string skill = folder + "/SKILL.md";
  if (platform::Lstat(skill).kind == platform::FileKind::None) return outcome;
  if (!run.apply) {
    outcome.state = StepState::kOutOfDate;
    return outcome;
  }
  if (!run.set.CopyIn(skill)) {
    outcome.state = StepState::kFailed;
    outcome.reason = "cannot back up " + skill;
    return outcome;
  }
  const platform::Status removed = platform::RemoveFile(skill);
  if (!removed.ok()) {
    outcome.state = StepState::kFailed;
    outcome.reason = removed.Reason() + " (" + skill + ")";
    return outcome;
  }
  run.set.written.push_back(skill);
  run.notes.push_back("removed " + skill + ": the skill is retired (its copy is in the backup)");
  platform::SyncDirectory(folder);
  platform::RemoveEmptyDirectory(folder);  // only when the user left nothing else there
  outcome.state = StepState::kChanged;
  return outcome;
}

}  // namespace

StepOutcome installToClaude(SetupRun& run) {
  StepOutcome outcome;
  int count = 0;
  for (const SkillRow& row : SkillTable) {
    const std::string folder = ClaudeSkillsDir() + "/" + row.name;
    if (platform::Lstat(folder + "/SKILL.md.off").kind != platform::FileKind::None) continue;
    if (row.extraName != nullptr)
      Combine(outcome, run.Ensure(folder + "/" + row.extraName, RenderSkillFile(row.extraBody), 0755));
    const StepOutcome skill = run.Ensure(folder + "/SKILL.md", RenderSkillFile(row.body));
    if (skill.state == StepState::kChanged) ++count;
    Combine(outcome, skill);
  }
  Combine(outcome, RemoveRetiredSkill(run));
  outcome.changedText = std::to_string(count) + " file(s) written";
  return outcome;
}
