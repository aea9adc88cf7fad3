#include "configurator/configurator_call.h"

#include <atomic>
#include <sstream>
#include <thread>

#include "configurator/claude_paths.h"
#include "configurator/config_file_write.h"
#include "interpreter/console.h"
#include "interpreter/in_place_write.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/caller_context.h"
#include "support/colour.h"
#include "support/interpreter_wait.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

constexpr const char kConfigLockName[] = "Marrowin.claude-config.cfg";
constexpr auto kConfigLockWait = std::chrono::seconds(10);
constexpr auto kConfigLockRetry = std::chrono::milliseconds(20);
// The setup runs claude up to three times (30 s each) and the settings
// merger (20 s): the child gets all of that and some.
constexpr auto kSetupChildLimit = std::chrono::seconds(180);

// How many lines of this process hold the configuration lock now (0 or 1).
std::atomic<int> gConfigLockHeldHere{0};

std::string NormalisedVerb(const std::string& verb) {
  std::string word = Trim(verb);
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return word;
}

}  // namespace

ConfiguratorCall::ConfiguratorCall(Console& owner, const std::string& rawVerb, const std::string& rawArgs)
    : console(owner),
      writes([&owner](const std::string& path) { return TakeInBeforeWrite(owner, path); }),
      verb(NormalisedVerb(rawVerb)), args(ParseArgs(rawArgs)) {
  color = ColorEnabled(args);
  apply = HasOption(args, "apply");
}

std::string ConfiguratorCall::Paint(Role role, const std::string& text) const {
  return Colorize(static_cast<unsigned>(role), text, color);
}

std::string ConfiguratorCall::Word(std::size_t index) const {
  return index < args.positional.size() ? args.positional[index] : std::string();
}

bool ConfiguratorCall::Has(const std::string& option) const { return HasOption(args, option); }

std::string ConfiguratorCall::PreviewNote() const { return AppendPreviewNote(color, "--apply"); }

std::string ErrorPrefix(const std::string& message) { return "ERROR: " + message; }

std::string AppendPreviewNote(bool color, const std::string& hint) {
  return Colorize(static_cast<unsigned>(Role::kNote), "\xe2\x86\x92 preview only. " + hint + " to commit.", color);
}

bool HasOption(const ParsedArgs& parsed, const std::string& name) { return parsed.options.count(name) != 0; }

bool MayCommitConfiguration(const Console& console) {
  const std::string& identity = console.currentIdentity;
  return identity == "console" || identity == "cli" || identity == "mcp";
}

std::string CommitRefusal(const std::string& verb) {
  return ErrorPrefix(verb + " writes only from the console, the command line or mcp");
}

std::string CaptureCommandOutput(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  InterpreterWait otherLinesRun;
  const platform::CapturedRun run = platform::RunAndCapture(argv, "", limit);
  if (run.pipeFailed || run.launchFailed) return "";
  return run.output;
}

std::string RunSetupChild() {
  // The child sets up for this resident: its port and data root.
  std::vector<std::string> argv = {FrontDoorPath()};
  for (const std::string& option : FrontDoorOptions()) argv.push_back(option);
  argv.push_back("claude-setup");
  const std::string output = CaptureCommandOutput(argv, kSetupChildLimit);
  // The per-step lines are for a person waiting at a terminal; the verb
  // shows its result when the child has ended, so the summary says it all.
  std::string report;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("[claude-setup] step ", 0) != 0) report += line + "\n";
  return Trim(report);
}

ClaudeConfigLock::ClaudeConfigLock() {
  const auto deadline = std::chrono::steady_clock::now() + kConfigLockWait;
  for (;;) {
    lock_ = platform::AcquireNamedLock(kConfigLockName, platform::LockWait::Try);
    if (lock_.Held()) {
      ++gConfigLockHeldHere;
      return;
    }
    if (!lock_.Busy()) {
      refusal_ = "cannot take the configuration lock: " + lock_.Reason() + "; nothing done";
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline && gConfigLockHeldHere.load() == 0) {
      refusal_ = "another process is changing the configuration (waited " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kConfigLockWait).count()) +
                 " s); nothing done";
      return;
    }
    InterpreterWait otherLinesRun;
    std::this_thread::sleep_for(kConfigLockRetry);
  }
}

ClaudeConfigLock::~ClaudeConfigLock() {
  // Let go first: a waiter past its deadline that sees no holder here finds
  // the lock free.
  if (!lock_.Held()) return;
  lock_.Release();
  --gConfigLockHeldHere;
}

std::string ProjectFolder() {
  std::string folder = CallerContext::Cwd();
  if (folder.empty()) folder = platform::CurrentDirectory().value_or(".");
  return folder;
}

std::string ProjectClaudeMdPath() { return StripTrailingSeparators(ProjectFolder()) + "/CLAUDE.md"; }

std::vector<std::string> ReadLoadoutList() {
  std::string text;
  std::vector<std::string> list;
  if (!ReadRegularFile(ClaudeLoadoutCfgPath(), text)) return list;
  for (const std::string& line : SplitLines(text)) {
    const std::string entry = Trim(line);
    if (!entry.empty() && entry[0] != '#') list.push_back(entry);
  }
  return list;
}

std::string ListFileText(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) text += entry + "\n";
  return text;
}
