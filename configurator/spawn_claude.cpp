#include "configurator/spawn_claude.h"

#include <cstdio>

#include "configurator/claude_paths.h"
#include "configurator/claude_setup.h"
#include "configurator/configurator_call.h"
#include "configurator/setup_run.h"
#include "interpreter/console.h"
#include "interpreter/family_table.h"
#include "interpreter/line_router.h"
#include "interpreter/model_choice.h"
#include "platform/foreground_run.h"
#include "platform/program_lookup.h"
#include "platform/terminal.h"
#include "support/caller_context.h"
#include "support/interpreter_wait.h"
#include "support/text.h"
#include "terminal/terminal_hook.h"
#include "terminal/terminal_sessions.h"

namespace {

const std::string kSpawnDash = "\xe2\x80\x94";

bool AttendedConsole(const Console& console) {
  return console.currentIdentity == "console" && platform::StandardInputIsTerminal();
}

// A person at a terminal: the attended console, or a line the front door
// forwarded from one, as this process found it for itself. The caller's
// own word (its terminal hint) is no proof: any local program can send it.
bool PersonAtTerminal(const Console& console) {
  return AttendedConsole(console) ||
         (console.currentIdentity == "cli" && CallerContext::PersonAtTerminalProven());
}

}  // namespace

std::string PickModelInteractive() {
  std::string out = "claude --dangerously-skip-permissions -- pick a model:\n";
  for (std::size_t i = 0; i < kSpawnModels.size(); ++i)
    out += "   " + std::to_string(i + 1) + ") " + kSpawnModels[i] + "\n";
  return out + "  (type the number 1-4, or the model name)";
}

std::string ParseModelChoice(const std::string& text) {
  const std::string answer = Trim(text);
  if (answer.empty()) return "";
  if (answer.find_first_not_of("0123456789") == std::string::npos) {
    const std::string digits = answer.substr(std::min(answer.find_first_not_of('0'), answer.size()));
    if (digits.size() != 1 || digits[0] < '1' || digits[0] > '4') return "";
    return kSpawnModels[static_cast<std::size_t>(digits[0] - '1')];
  }
  const std::string word = ToLowerCopy(answer);
  for (const char* model : kSpawnModels)
    if (word == model) return model;
  return "";
}

std::string LaunchClaudeSession(Console& console, const std::string& model) {
  console.pendingSpawnChoice.erase(console.currentIdentity);
  const bool flagged = PersonAtTerminal(console);
  const std::string shown =
      std::string("claude ") + (flagged ? "--dangerously-skip-permissions " : "") + "--model " + model;
  // Looked up before anything is synced or opened, where the session will
  // run, by the search the launch itself makes: a missing or unrunnable
  // claude is an error now, not a terminal whose command fails inside it.
  const bool attended = AttendedConsole(console);
  const platform::ProgramLookup found = platform::LookUpProgram("claude", attended ? "" : CallerContext::Cwd());
  if (found.path.empty()) return "ERROR: " + found.problem + " " + kSpawnDash + " install Claude Code, then " + shown + ".";
  const std::string& claude = found.path;
  const bool synced = MayCommitConfiguration(console);
  if (synced) RunClaudeSetup(SetupReport::kNone);
  const std::string done = synced ? "skills synced -> " : "";

  if (attended) {
    std::printf("%slaunching %s, dropping you in ...\n", done.c_str(), shown.c_str());
    std::fflush(stdout);
    InterpreterWait otherLinesRun;  // the whole session: other lines go on
    const int status = platform::RunInForeground({claude, "--dangerously-skip-permissions", "--model", model});
    return "OK: claude session ended (exit " + std::to_string(status) + ") " + kSpawnDash + " back at the mw shell.";
  }
  std::string commandLine =
      ShellQuote(claude) + (flagged ? " --dangerously-skip-permissions" : "") + " --model " + model;
  // The session starts where the caller stands; a folder gone from under
  // it is said rather than replaced by another.
  const std::string folder = CallerContext::Cwd();
  if (const std::string problem = SessionFolderProblem(folder); !problem.empty()) {
    return "ERROR: " + problem + " " + kSpawnDash + " cd to a folder and run spawn claude again.";
  }
  const std::string id = OpenTerminalViaHook(commandLine, folder);
  if (id.empty()) {
    return "ERROR: no mterm terminal service is running (start the workstation: `" + FrontDoorCommandText("gui") + "`) " +
           kSpawnDash +
           " cannot route claude's stdio. From an attended mw shell it drops you in directly.";
  }
  std::string reply = "OK: " + done + "launched " + shown + " in mterm terminal " + id + " " + kSpawnDash +
                      " attach with `/term/share " + id + " <bot>` or the workstation panel.";
  if (!flagged) reply += " (no --dangerously-skip-permissions: this caller is not a person at a terminal)";
  return reply;
}

std::string SpawnCommand(Console& console, const std::string& args) {
  const std::string text = Trim(args);
  if (text.empty()) return "usage: spawn claude [fable|opus|sonnet|haiku]   (bare form pops a chooser)";
  const std::size_t gap = text.find_first_of(" \t");
  const std::string target = ToLowerCopy(text.substr(0, gap));
  const std::string rest = gap == std::string::npos ? "" : Trim(text.substr(gap + 1));
  if (target != "claude") {
    return "ERROR: unknown spawn target '" + target + "' " + kSpawnDash + " only `spawn claude [model]` is supported.";
  }
  if (rest.empty()) {
    console.pendingSpawnChoice[console.currentIdentity] = "claude";
    return PickModelInteractive();
  }
  const std::string model = ParseModelChoice(rest);
  if (model.empty()) return "ERROR: unknown model '" + rest + "' " + kSpawnDash + " choose fable, opus, sonnet, or haiku.";
  return LaunchClaudeSession(console, model);
}

std::string SpawnFamilyWrapper(Console& console, const std::string&, const std::string& args) {
  NestingFrame frame(console);
  const std::string reply = SpawnCommand(console, args);
  const std::string trimmed = Trim(args);
  return RecordCommandResult(console, trimmed.empty() ? "spawn" : "spawn " + trimmed, reply);
}

void InstallSpawnFamily() {
  InstallFamilyHandler(VerbFamily::Spawn, SpawnFamilyWrapper);
  InstallModelChoiceServices({ParseModelChoice, LaunchClaudeSession});
}
