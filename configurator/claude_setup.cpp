#include "configurator/claude_setup.h"

#include <cstdio>
#include <string>

#include "configurator/autostart.h"
#include "configurator/claude_cli.h"
#include "configurator/hook_files.h"
#include "configurator/managed_block.h"
#include "configurator/program_search.h"
#include "configurator/setup_run.h"
#include "configurator/skill_install.h"

namespace {

constexpr const char kSetupVerb[] = "claude-setup";

bool AnyIn(const StepOutcome* steps, int count, StepState state) {
  for (int i = 0; i < count; ++i)
    if (steps[i].state == state) return true;
  return false;
}

}  // namespace

int RunClaudeSetup(bool report, bool apply) {
  SetupRun run;
  run.apply = apply;
  const StepOutcome steps[] = {installToClaude(run), WriteManagedClaudeBlock(run), EnsureMcpRegistration(run),
                               EnsureAutostartEntry(run), writeSessionStartHook(run)};
  run.set.Commit(kSetupVerb);
  const bool failed = AnyIn(steps, 5, StepState::kFailed);
  if (!report) return failed ? 1 : 0;

  std::fprintf(stderr, "[claude-setup] skills: %s; global CLAUDE.md: %s; MCP (stdio): %s; boot: %s; sessionstart: %s\n",
               OutcomeText(steps[0]).c_str(), OutcomeText(steps[1]).c_str(), OutcomeText(steps[2]).c_str(),
               OutcomeText(steps[3]).c_str(), OutcomeText(steps[4]).c_str());
  if (run.set.opened) std::fprintf(stderr, "[claude-setup] backup: %s\n", run.set.folder.c_str());
  const bool claude = !FindExecutableOnPath("claude").empty();
  const bool python = !FindPython().empty();
  if (!claude) {
    std::fprintf(stderr, "[claude-setup] ! Claude Code CLI not found -> the mcp__Marrowin__* tools stay unavailable.\n");
  }
  if (!python) {
    std::fprintf(stderr,
                 "[claude-setup] ! Python not found -> skills won't chain-load into sessions (SessionStart hook not "
                 "wired).\n");
  }
  if (!claude || !python) {
    std::fprintf(stderr, "[claude-setup]   Fix: run  mw env-setup  to see what is missing and finish setup.\n");
  }
  if (AnyIn(steps, 5, StepState::kOutOfDate)) {
    std::fprintf(stderr, "[claude-setup]   Run  mw claude-setup  to bring Claude Code up to date.\n");
  }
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
