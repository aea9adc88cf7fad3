#include "configurator/claude_cli.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>

#include "configurator/claude_paths.h"
#include "configurator/claude_probes.h"
#include "configurator/config_file_write.h"
#include "configurator/program_search.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/interpreter_wait.h"
#include "support/json_value.h"
#include "support/paths.h"
#include "support/roots.h"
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

namespace {

// "not valid JSON at line L column C" for a text the reader stopped in,
// counted from 1 in lines and bytes; "" for valid JSON.
std::string JsonFault(const std::string& text) {
  JsonReader reader(text);
  ParseJsonText(reader);
  if (reader.ok) return "";
  const std::size_t at = std::min(reader.position, text.size());
  const std::size_t lineStart = text.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
  const std::size_t column = at - (lineStart == std::string::npos || at == 0 ? 0 : lineStart + 1) + 1;
  return "not valid JSON at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The value of a "Name: value" line of a claude mcp get reply, trimmed.
std::string ReplyField(const std::string& reply, const std::string& name) {
  for (const std::string& line : SplitLines(reply)) {
    const std::string trimmed = Trim(line);
    if (HasPrefix(trimmed, name + ":")) return Trim(trimmed.substr(name.size() + 1));
  }
  return "";
}

// The value after the first of the options in blank-separated words, up to
// the next word that begins "--" or the last word; fallback when absent.
std::string OptionValue(const std::vector<std::string>& words, std::initializer_list<const char*> names,
                        const std::string& fallback) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (std::find_if(names.begin(), names.end(), [&](const char* name) { return words[i] == name; }) == names.end())
      continue;
    std::string value = words[i + 1];
    for (std::size_t j = i + 2; j + 1 < words.size() && !HasPrefix(words[j], "--"); ++j) value += " " + words[j];
    return value;
  }
  return fallback;
}

// Which of port and data root a registration's arguments name otherwise
// than this resident; the arguments whole when both agree but the words
// differ.
std::string ResidentDifference(const std::string& args) {
  const std::vector<std::string> words = SplitBlanks(args);
  const std::string ownPort = std::to_string(ResidentPortToProbe());
  const std::string port = OptionValue(words, {"--port", "-p"}, std::to_string(kFrontDoorDefaultPort));
  const std::string usual = StripTrailingSeparators(UsualDataRoot());
  const std::string ownRoot = StripTrailingSeparators(DataRoot());
  const std::string root = StripTrailingSeparators(OptionValue(words, {"--conf", "--home"}, usual));
  std::vector<std::string> differences;
  if (port != ownPort) differences.push_back("its port is " + port + ", this resident's " + ownPort);
  if (CanonicalPathKey(root) != CanonicalPathKey(ownRoot))
    differences.push_back("its data root is " + root + ", this resident's " + ownRoot);
  if (differences.empty())
    differences.push_back("its arguments are \"" + args + "\", this resident's \"" + ExpectedMcpArgs() + "\"");
  return JoinStrings(differences, "; ");
}

}  // namespace

std::string ExpectedMcpArgs() {
  std::vector<std::string> words = FrontDoorOptions();
  words.push_back("mcp");
  return JoinStrings(words, " ");
}

McpRegistration ReadMcpRegistration() {
  McpRegistration registration;
  const std::string file = ClaudeUserJsonPath();
  std::string text;
  if (ReadRegularFile(file, text)) {
    if (const std::string fault = JsonFault(text); !fault.empty()) {
      registration.state = McpRegistration::State::kUnreadable;
      registration.reason = file + " is " + fault + " \xe2\x80\x94 mend it by hand";
      return registration;
    }
  }
  const ClaudeRun run = RunClaude({"mcp", "get", kMcpServerName});
  if (!run.found) {
    registration.state = McpRegistration::State::kNoClaude;
    registration.reason = "claude CLI not found";
    return registration;
  }
  if (!run.ran) {
    registration.state = McpRegistration::State::kUnreadable;
    registration.reason = "claude mcp get: " + Reply(run);
    return registration;
  }
  if (run.exitCode != 0) return registration;
  registration.command = ReplyField(run.output, "Command");
  registration.args = ReplyField(run.output, "Args");
  if (ReplyField(run.output, "Type") != "stdio") {
    registration.state = McpRegistration::State::kOtherKind;
    registration.reason = "registered, but not as a stdio server";
  } else if (registration.args != ExpectedMcpArgs()) {
    registration.state = McpRegistration::State::kElsewhere;
    registration.reason = ResidentDifference(registration.args);
  } else {
    registration.state = McpRegistration::State::kOurs;
  }
  return registration;
}

bool RegistrationIsCurrent(const McpRegistration& registration, const std::string& program) {
  return registration.state == McpRegistration::State::kOurs && registration.command == program;
}

ClaudeRun AddMcpRegistration() {
  std::vector<std::string> add = {"mcp", "add", "--scope", "user", kMcpServerName, "--", FrontDoorPath()};
  for (const std::string& option : FrontDoorOptions()) add.push_back(option);
  add.push_back("mcp");
  return RunClaude(add);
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
  const McpRegistration probe = ReadMcpRegistration();
  using State = McpRegistration::State;
  if (probe.state == State::kNoClaude) {
    outcome.state = StepState::kBlocked;
    outcome.reason = probe.reason;
    return outcome;
  }
  if (probe.state == State::kUnreadable) {
    outcome.state = StepState::kFailed;
    outcome.reason = probe.reason;
    return outcome;
  }
  if (RegistrationIsCurrent(probe, program)) return outcome;
  if (!run.apply) {
    outcome.state = StepState::kOutOfDate;
    return outcome;
  }
  // A registration of another copy, of another kind or for another
  // resident goes first.
  const bool removed = probe.state != State::kAbsent;
  if (removed) RunClaude({"mcp", "remove", "--scope", "user", kMcpServerName});
  const ClaudeRun added = AddMcpRegistration();
  if (added.ran && added.exitCode == 0) {
    outcome.state = StepState::kChanged;
    return outcome;
  }
  // Another setup (one that does not share this lock, or Claude Code
  // itself) may have registered the server since the probe: add then says
  // it "already exists". What counts is what is registered now.
  if (RegistrationIsCurrent(ReadMcpRegistration(), program)) {
    outcome.state = removed ? StepState::kChanged : StepState::kCurrent;
    return outcome;
  }
  outcome.state = StepState::kFailed;
  outcome.reason = "claude mcp add: " + Reply(added);
  return outcome;
}
