#include "configurator/claude_cli.h"

#include <chrono>
#include <filesystem>

#include "configurator/claude_paths.h"
#include "configurator/program_search.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/interpreter_wait.h"
#include "support/shared_file.h"
#include "support/text.h"

namespace {

constexpr auto kClaudeLimit = std::chrono::seconds(30);

std::string Reply(const ClaudeRun& run) {
  if (!run.found) return "claude not found";
  if (!run.ran) return "claude did not finish";
  std::string output = Trim(run.output);
  if (output.size() > 200) output = output.substr(0, 200) + "...";
  return "exit " + std::to_string(run.exitCode) + (output.empty() ? "" : ": " + output);
}

}  // namespace

ClaudeRun RunClaude(const std::vector<std::string>& args) {
  ClaudeRun result;
  const std::string claude = FindExecutableOnPath("claude");
  if (claude.empty()) return result;
  result.found = true;
  const std::optional<std::string> folder = platform::MakeTemporaryFolder("mw-claude-");
  std::vector<std::string> argv = {"/usr/bin/env", std::string(kMcpInProcessVariable) + "=1", claude};
  argv.insert(argv.end(), args.begin(), args.end());
  InterpreterWait otherLinesRun;  // callers hold file locks at most
  const platform::CapturedRun run = platform::RunAndCapture(argv, folder.value_or(""), kClaudeLimit);
  if (folder) {
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
  }
  result.ran = !run.pipeFailed && !run.launchFailed && !run.timedOut;
  result.exitCode = run.exitCode;
  result.output = run.output;
  return result;
}

std::string ProbeMcpRegistration() {
  const ClaudeRun run = RunClaude({"mcp", "get", kMcpServerName});
  return run.ran && run.exitCode == 0 ? run.output : "";
}

bool RegistrationIsCurrent(const std::string& reply, const std::string& program) {
  bool command = false, stdio = false;
  for (const std::string& line : SplitLines(reply)) {
    const std::string trimmed = Trim(line);
    if (trimmed == "Command: " + program) command = true;
    if (trimmed == "Type: stdio") stdio = true;
  }
  return command && stdio;
}

StepOutcome EnsureMcpRegistration(SetupRun& run) {
  StepOutcome outcome;
  outcome.changedText = "registered (user scope)";
  const std::string program = FrontDoorPath();
  // Probe, remove and add are one change of .claude.json (SetMcpRegistration
  // takes the same lock).
  const SharedFileLock lock(ClaudeUserJsonPath());
  if (!lock.ok()) {
    outcome.state = StepState::kFailed;
    outcome.reason = lock.Refusal();
    return outcome;
  }
  const ClaudeRun probe = RunClaude({"mcp", "get", kMcpServerName});
  if (!probe.found) {
    outcome.state = StepState::kBlocked;
    outcome.reason = "claude CLI not found";
    return outcome;
  }
  if (!probe.ran) {
    outcome.state = StepState::kFailed;
    outcome.reason = "claude mcp get: " + Reply(probe);
    return outcome;
  }
  if (probe.exitCode == 0 && RegistrationIsCurrent(probe.output, program)) return outcome;
  if (!run.apply) {
    outcome.state = StepState::kOutOfDate;
    return outcome;
  }
  // A registration of another copy, or of another kind, goes first.
  const bool removed = probe.exitCode == 0;
  if (removed) RunClaude({"mcp", "remove", "--scope", "user", kMcpServerName});
  const ClaudeRun add = RunClaude({"mcp", "add", "--scope", "user", kMcpServerName, "--", program, "mcp"});
  if (add.ran && add.exitCode == 0) {
    outcome.state = StepState::kChanged;
    return outcome;
  }
  // Another setup (one that does not share this lock, or Claude Code
  // itself) may have registered the server since the probe: add then says
  // it "already exists". What counts is what is registered now.
  const ClaudeRun again = RunClaude({"mcp", "get", kMcpServerName});
  if (again.ran && again.exitCode == 0 && RegistrationIsCurrent(again.output, program)) {
    outcome.state = removed ? StepState::kChanged : StepState::kCurrent;
    return outcome;
  }
  outcome.state = StepState::kFailed;
  outcome.reason = "claude mcp add: " + Reply(add);
  return outcome;
}
