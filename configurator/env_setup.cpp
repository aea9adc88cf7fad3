#include <chrono>
#include <cstdio>
#include <string>

#include "configurator/claude_paths.h"
#include "configurator/claude_setup.h"
#include "configurator/setup_run.h"
#include "platform/process.h"

namespace {

// The whole claude-setup runs inside, Claude Code's probes included.
constexpr auto kScriptLimit = std::chrono::minutes(5);

// Installs nothing and asks nothing: a command per missing prerequisite,
// then the setup through the mw given as $1 with the options that follow it,
// then the result, naming the command that runs it again.
std::string EnvSetupScript() {
  return std::string(R"sh(#!/bin/sh
# Marrowin environment setup. It installs nothing and asks nothing: for each
# missing prerequisite it prints the command that installs it, then finishes
# the Claude Code setup with the mw given as $1 (else mw on PATH), followed by
# the options that reach its resident (the rest of the arguments), and prints
# the result. Exit 0 when the setup succeeded and Python and Claude Code are
# present.
CLAUDE_CODE_PIN=)sh") + kClaudeCodePin + R"sh(
mw=${1:-mw}
[ $# -gt 0 ] && shift

have() { command -v "$1" >/dev/null 2>&1; }
word() { if "$@"; then echo yes; else echo MISSING; fi; }
python_present() { have python3 || have python; }

python=$(word python_present)
node=$(word have node)
npm=$(word have npm)
claude=$(word have claude)

echo "=== Marrowin environment setup ==="
echo "Detected  ->  Python: $python   Node: $node   Claude Code: $claude"
if [ "$python" != yes ]; then
  echo "  [!] Python is missing. Install it with:"
  echo "        sudo apt-get install python3"
fi
if [ "$claude" != yes ]; then
  if [ "$node" != yes ] || [ "$npm" != yes ]; then
    echo "  [!] Node.js and npm are needed to install Claude Code. Install them with:"
    echo "        sudo apt-get install nodejs npm"
  fi
  echo "  [!] Claude Code is missing. Install it with:"
  echo "        npm i -g @anthropic-ai/claude-code@$CLAUDE_CODE_PIN"
fi
echo "  Then run  claude  once and sign in (this script never signs in for you)."

echo "Completing Marrowin setup (skills, CLAUDE.md, MCP, autostart, SessionStart hook)..."
"$mw" "$@" claude-setup 2>&1
status=$?

python=$(word python_present)
claude=$(word have claude)
echo "=== result ==="
echo "Python: $python   Claude Code: $claude   claude-setup: exit $status"
if [ "$status" -eq 0 ] && [ "$python" = yes ] && [ "$claude" = yes ]; then
  echo "Environment ready. Marrowin is set up: open Claude Code and it will chain-load the skills."
  exit 0
fi
echo )sh" + ShellQuote("Not ready yet: install what is listed above, then run  " + FrontDoorCommandText("env-setup") + "  again.") + R"sh(
exit 1
)sh";
}

}  // namespace

int RunEnvSetup() {
  SetupRun run;
  const std::string script = EnvSetupScriptPath();
  const StepOutcome written = run.Ensure(script, EnvSetupScript(), 0755);
  run.set.Commit("env-setup");
  if (written.state == StepState::kFailed) {
    std::fprintf(stderr, "[env-setup] cannot write %s (%s)\n", script.c_str(), written.reason.c_str());
    return 1;
  }
  std::vector<std::string> argv = {"/bin/sh", script, FrontDoorPath()};
  for (const std::string& option : FrontDoorOptions()) argv.push_back(option);
  const platform::CapturedRun ran = platform::RunAndCapture(argv, "", kScriptLimit);
  std::fwrite(ran.output.data(), 1, ran.output.size(), stdout);
  std::fflush(stdout);
  if (ran.launchFailed || ran.pipeFailed || ran.timedOut) {
    std::fprintf(stderr, "[env-setup] %s did not finish\n", script.c_str());
    return 1;
  }
  return static_cast<int>(ran.exitCode);
}
