#include "configurator/claude_setup.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "configurator/autostart.h"
#include "configurator/claude_cli.h"
#include "configurator/claude_paths.h"
#include "configurator/hook_files.h"
#include "configurator/managed_block.h"
#include "configurator/program_search.h"
#include "configurator/setup_run.h"
#include "configurator/skill_install.h"
#include "platform/signals.h"

namespace {

constexpr const char kSetupVerb[] = "claude-setup";

// The five steps in the order they run, with the name each has in the
// report.
struct SetupStepRow {
  const char* label;
  StepOutcome (*run)(SetupRun& run);
};
constexpr SetupStepRow kSetupSteps[] = {
    {"skills", installToClaude},
    {"global CLAUDE.md", WriteManagedClaudeBlock},
    {"MCP (stdio)", EnsureMcpRegistration},
    {"boot", EnsureAutostartEntry},
    {"sessionstart", writeSessionStartHook},
};
constexpr int kStepCount = sizeof kSetupSteps / sizeof kSetupSteps[0];

bool AnyIn(const StepOutcome* steps, int count, StepState state) {
  for (int i = 0; i < count; ++i)
    if (steps[i].state == state) return true;
  return false;
}

// Writes one report line and hands it on at once: a file or a pipe would
// otherwise hold it until the run ends.
[[gnu::format(printf, 2, 3)]] void ReportLine(std::FILE* to, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(to, format, args);
  va_end(args);
  std::fflush(to);
}

}  // namespace

int RunClaudeSetup(SetupReport report, bool apply) {
  SetupRun run;
  run.apply = apply;
  std::FILE* to = report == SetupReport::kAttended ? stdout : stderr;
  // "mw claude-setup | head -1" must not end the setup between two steps
  // (with its backup set unjournaled): a report nobody reads is dropped.
  if (report == SetupReport::kAttended) platform::IgnoreBrokenPipes();
  StepOutcome steps[kStepCount];
  for (int i = 0; i < kStepCount; ++i) {
    steps[i] = kSetupSteps[i].run(run);
    // A step may wait seconds on the claude CLI: the person at the terminal
    // sees each one end as it does.
    if (report == SetupReport::kAttended)
      ReportLine(to, "[claude-setup] step %d/%d %s: %s\n", i + 1, kStepCount, kSetupSteps[i].label,
                 OutcomeText(steps[i]).c_str());
  }
  run.set.Commit(kSetupVerb);
  const bool failed = AnyIn(steps, kStepCount, StepState::kFailed);
  if (report == SetupReport::kNone) return failed ? 1 : 0;

  ReportLine(to, "[claude-setup] skills: %s; global CLAUDE.md: %s; MCP (stdio): %s; boot: %s; sessionstart: %s\n",
             OutcomeText(steps[0]).c_str(), OutcomeText(steps[1]).c_str(), OutcomeText(steps[2]).c_str(),
             OutcomeText(steps[3]).c_str(), OutcomeText(steps[4]).c_str());
  for (const std::string& note : run.notes) ReportLine(to, "[claude-setup] %s\n", note.c_str());
  if (run.set.opened) ReportLine(to, "[claude-setup] backup: %s\n", run.set.folder.c_str());
  const bool claude = !FindExecutableOnPath("claude").empty();
  const bool python = !FindPython().empty();
  if (!claude)
    ReportLine(to, "[claude-setup] ! Claude Code CLI not found -> the mcp__Marrowin__* tools stay unavailable.\n");
  if (!python) {
    ReportLine(to,
               "[claude-setup] ! Python not found -> skills won't chain-load into sessions (SessionStart hook not "
               "wired).\n");
  }
  if (!claude || !python)
    ReportLine(to, "[claude-setup]   Fix: run  %s  to see what is missing and finish setup.\n",
               FrontDoorCommandText("env-setup").c_str());
  if (AnyIn(steps, kStepCount, StepState::kOutOfDate))
    ReportLine(to, "[claude-setup]   Run  %s  to bring Claude Code up to date.\n",
               FrontDoorCommandText("claude-setup").c_str());
  return failed ? 1 : 0;
}

int RunEnvCheck() {
  const bool python = !FindPython().empty();
  const bool node = !FindExecutableOnPath("node").empty();
  const bool claude = !FindExecutableOnPath("claude").empty();
  const bool ready = python && node && claude;
  std::fprintf(stderr, "[env-check] python:%s node:%s claude:%s => %s\n", python ? "ok" : "MISSING",
               node ? "ok" : "MISSING", claude ? "ok" : "MISSING", ready ? "ready" : "incomplete");
  return ready ? 0 : 1;
}
