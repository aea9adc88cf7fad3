#include "configurator/hook_files.h"

#include <chrono>

#include "configurator/claude_paths.h"
#include "configurator/config_file_write.h"
#include "configurator/hook_scripts.h"
#include "configurator/program_search.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/disk_io.h"
#include "support/interpreter_wait.h"
#include "support/json.h"
#include "support/json_value.h"
#include "support/shared_file.h"
#include "support/text.h"
#include "support/utf8.h"

namespace {

constexpr auto kMergerLimit = std::chrono::seconds(20);
constexpr int kMergerWouldWrite = 3;
constexpr int kMergerLeftAlone = 4;

std::string LowerAZ(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The mode the hook is installed in: the first line of the mode file.
std::string ActiveMode() {
  std::string text;
  ReadRegularFile(SkillifierModePath(), text);
  const std::size_t lf = text.find('\n');
  return LowerAZ(Trim(text.substr(0, lf))) == "mw" ? "mw" : "python";
}

// What running the merger said: 0 in place or written, 3 would write.
struct MergerRun {
  bool ran = false;
  std::uint32_t exitCode = 0;
  std::string output;
};

MergerRun RunMerger(const std::string& python, bool check) {
  std::vector<std::string> argv = {python, SettingsMergerPath()};
  if (check) argv.push_back("--check");
  InterpreterWait otherLinesRun;  // under settings.json's file lock alone
  const platform::CapturedRun run = platform::RunAndCapture(argv, "", kMergerLimit);
  MergerRun result;
  result.ran = !run.launchFailed && !run.pipeFailed && !run.timedOut;
  result.exitCode = run.exitCode;
  result.output = Trim(run.output);
  if (run.timedOut) result.output = "timed out";
  return result;
}

StepOutcome Failed(const std::string& reason) {
  StepOutcome outcome;
  outcome.state = StepState::kFailed;
  outcome.reason = reason;
  return outcome;
}

std::string MergerFailure(const MergerRun& run) {
  if (!run.ran) return "settings merger " + (run.output.empty() ? std::string("did not run") : run.output);
  return "settings merger exit " + std::to_string(run.exitCode) + (run.output.empty() ? "" : ": " + run.output);
}

// A settings.json the merger could not merge without dropping the user's
// settings: replacing it would silently take them out of effect, so it
// stays as it is and the report says why and what to do.
StepOutcome LeftAlone(SetupRun& run, const MergerRun& merger) {
  run.notes.push_back("! " + merger.output + ": left as it is, so the session-start hook is not installed. Mend it, "
                      "then run  " + FrontDoorCommandText("claude-setup") + "  again.");
  return Failed("settings.json cannot be merged");
}

// Without Python: the hook is in place when settings.json holds exactly one
// mention of our files and the command this mode needs.
bool HookInPlaceWithoutMerger(const std::string& command) {
  if (DetectHook().groups != 1) return false;
  std::string settings;
  ReadRegularFile(ClaudeSettingsJsonPath(), settings);
  return settings.find("\"" + JsonEscapeFull(command) + "\"") != std::string::npos;
}

StepOutcome EnsureSettingsEntry(SetupRun& run, const std::string& mode) {
  const std::string settings = ClaudeSettingsJsonPath();
  const bool exists = platform::Lstat(settings).kind != platform::FileKind::None;
  const std::string python = FindPython();
  if (python.empty()) {
    if (!exists) {
    // Written only while still missing: a file another process made
    // meanwhile is checked on the next run, never replaced.
    return run.Edit(
        settings,
        [&](const std::string&, bool now, std::string& next) {
          if (now) return false;
          next = FreshSettingsJson(HookCommand(mode, "python3"));
          return true;
        },
        0600);
  }
    if (HookInPlaceWithoutMerger(HookCommand(mode, "python3"))) return {};
    StepOutcome blocked;
    blocked.state = StepState::kBlocked;
    blocked.reason = "python not found";
    return blocked;
  }
  // The merger's own steady-state test decides; only a needed write makes
  // a change, and the old settings go into the set before it. The check,
  // the copy and the merge run under the file's lock, so another process's
  // change of settings.json is neither merged over nor missing from the copy.
  const SharedFileLock lock(settings);
  if (!lock.ok()) return Failed(lock.Refusal());
  const MergerRun check = RunMerger(python, true);
  if (check.ran && check.exitCode == 0) return {};
  if (check.ran && check.exitCode == kMergerLeftAlone) return LeftAlone(run, check);
  if (!(check.ran && check.exitCode == kMergerWouldWrite)) return Failed(MergerFailure(check));
  StepOutcome outcome;
  if (!run.apply) {
    outcome.state = StepState::kOutOfDate;
    return outcome;
  }
  if (!run.set.CopyIn(settings)) return Failed("cannot back up " + settings);
  const MergerRun merge = RunMerger(python, false);
  if (merge.ran && merge.exitCode == kMergerLeftAlone) return LeftAlone(run, merge);
  if (!merge.ran || merge.exitCode != 0) return Failed(MergerFailure(merge));
  run.set.written.push_back(settings);
  outcome.state = StepState::kChanged;
  return outcome;
}

// The white space Python's str.strip() removes, ASCII part (the merger
// strips a settings.json before it parses it).
constexpr const char kPythonBlanks[] = " \t\n\v\f\r\x1c\x1d\x1e\x1f";

// The member of that key as Python's json and Claude Code keep it: the last
// one when the key is given twice; nullptr when absent or not an object.
const JsonValue* LastMember(const JsonValue* value, const std::string& key) {
  if (value == nullptr || value->kind != JsonValue::kObject) return nullptr;
  const JsonValue* last = nullptr;
  for (const JsonMember& member : value->members)
    if (member.key == key) last = &member.value;
  return last;
}
const JsonValue* LastMember(const JsonValue& value, const std::string& key) { return LastMember(&value, key); }

// Absent, null, or of that kind.
bool NullOr(const JsonValue* value, std::uint32_t kind) {
  return value == nullptr || value->kind == JsonValue::kNull || value->kind == kind;
}

// A path inside a hook command, as written or shell-quoted (a quote in the
// path makes the two differ).
bool MentionsPath(const std::string& command, const std::string& path) {
  return command.find(path) != std::string::npos || command.find(ShellQuote(path)) != std::string::npos;
}

}  // namespace

StepOutcome writeSessionStartHook(SetupRun& run) {
  const std::string mode = ActiveMode();
  if (run.apply && !MakeDirectories(ClaudeHooksDir())) return Failed("cannot create " + ClaudeHooksDir());
  StepOutcome outcome;
  Combine(outcome, run.Ensure(LoadSkillsPyPath(), LoadSkillsPyText()));
  Combine(outcome, run.Ensure(SettingsMergerPath(), SettingsMergerPyText()));
  if (mode == "mw") Combine(outcome, run.Ensure(SessionStartShimPath(), SessionStartShimText(FrontDoorPath(), FrontDoorOptions()), 0755));
  outcome.changedText = "skillifier installed";
  // The merger run is the one just written: never after a failed write, and
  // a check never runs a merger on disk that differs from ours.
  if (outcome.state == StepState::kFailed || outcome.state == StepState::kOutOfDate) return outcome;
  Combine(outcome, EnsureSettingsEntry(run, mode));
  return outcome;
}

bool IsOwnHookCommand(const std::string& command) {
  return MentionsPath(command, LoadSkillsPyPath()) || MentionsPath(command, SessionStartShimPath()) ||
         command.find("load the Marrowin skills") != std::string::npos;
}

HookDetection DetectHook() {
  HookDetection found;
  const std::string path = ClaudeSettingsJsonPath();
  const platform::FileKind kind = platform::Stat(path).kind;
  if (kind == platform::FileKind::None) return found;
  std::string text;
  if (kind != platform::FileKind::File || !ReadRegularFile(path, text)) {
    found.unmergeable = true;
    return found;
  }
  // The merger takes a file of white space alone as an empty object.
  if (text.find_first_not_of(kPythonBlanks) == std::string::npos) return found;
  JsonReader reader(text);
  const JsonValue settings = ParseJsonText(reader);
  const JsonValue* hooks = LastMember(settings, "hooks");
  const JsonValue* groups = LastMember(hooks, "SessionStart");
  found.unmergeable = !reader.ok || !IsValidUtf8(text) || text.compare(0, 3, "\xef\xbb\xbf") == 0 ||
                      settings.kind != JsonValue::kObject || !NullOr(hooks, JsonValue::kObject) ||
                      !NullOr(groups, JsonValue::kArray);
  if (!reader.ok || groups == nullptr || groups->kind != JsonValue::kArray) return found;
  bool ladder = false, loader = false;
  for (const JsonValue& group : groups->items) {
    const JsonValue* commands = LastMember(group, "hooks");
    if (commands == nullptr || commands->kind != JsonValue::kArray) continue;
    bool ours = false;
    for (const JsonValue& hook : commands->items) {
      const JsonValue* command = LastMember(hook, "command");
      if (command == nullptr || command->kind != JsonValue::kString || !IsOwnHookCommand(command->text)) continue;
      ours = true;
      ladder = ladder || MentionsPath(command->text, SessionStartShimPath());
      loader = loader || MentionsPath(command->text, LoadSkillsPyPath());
    }
    found.groups += ours ? 1 : 0;
  }
  found.mode = ladder ? "mw" : loader ? "python" : "";
  return found;
}

std::string ReadSkillifierMode() {
  std::string text;
  if (!ReadRegularFile(SkillifierModePath(), text)) return "";
  return LowerAZ(Trim(text));
}
