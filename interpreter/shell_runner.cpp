#include "interpreter/shell_runner.h"

#include <map>

#include "platform/process.h"
#include "support/caller_context.h"
#include "support/disk_io.h"
#include "support/interpreter_wait.h"
#include "support/line_cancel.h"
#include "support/paths.h"
#include "support/text.h"

const char kShellRefusedReply[] = "ERROR: couldn't parse that (try: Marrowin help)";

namespace {

// Identity -> state, ordered by key; entries live as long as the process.
std::map<std::string, ShellState>& ShellStates() {
  static std::map<std::string, ShellState> states;
  return states;
}

std::string LimitText(std::chrono::milliseconds limit) {
  const long long ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

// cd, chdir and pushd.
void ChangeDirectory(const std::string& word, const std::string& rest, ShellState& state, std::string& out) {
  if (rest.empty()) {
    out = state.cwd;
    if (word == "pushd") {
      for (auto entry = state.dirStack.rbegin(); entry != state.dirStack.rend(); ++entry) out += "\n" + *entry;
    }
    return;
  }
  std::string target;
  if (rest == "-") {
    if (state.previous.empty()) {
      out = "ERROR: no previous directory";
      return;
    }
    target = state.previous;
  } else {
    target = ResolveAgainstCwd(state.cwd, rest);
  }
  if (!IsDirectory(target)) {
    out = "ERROR: no such directory: " + target;
    return;
  }
  if (word == "pushd") state.dirStack.push_back(state.cwd);
  state.previous = state.cwd;
  state.cwd = target;
  state.moved = true;
  out = state.cwd;
}

void PopDirectory(ShellState& state, std::string& out) {
  if (state.dirStack.empty()) {
    out = "ERROR: pushd stack is empty";
    return;
  }
  const std::string entry = state.dirStack.back();
  state.dirStack.pop_back();
  if (!IsDirectory(entry)) {
    out = "ERROR: popped directory no longer exists: " + entry;
    return;
  }
  state.previous = state.cwd;
  state.cwd = entry;
  state.moved = true;
  out = state.cwd;
}

// The caller's folder stands in for a state that no directory command has
// moved yet. The caller holds ShellMutex().
void ApplyCallerFolder(ShellState& state) {
  if (state.moved) return;
  const std::string folder = CallerContext::Cwd();
  if (!IsAbsolutePath(folder) || !IsDirectory(folder)) return;
  const std::string stripped = StripTrailingSeparators(folder);
  state.cwd = stripped.empty() ? "/" : stripped;
}

}  // namespace

bool HoldsShellSyntax(const std::string& text) {
  static constexpr char kSyntax[] = ";|&<>()$`\r\n";
  return text.find_first_of(kSyntax) != std::string::npos || text.find('\0') != std::string::npos;
}

std::mutex& ShellMutex() {
  static std::mutex mutex;
  return mutex;
}

ShellState& ShellStateFor(const std::string& identity) {
  ShellState& state = ShellStates()[identity.empty() ? "console" : identity];
  if (state.cwd.empty()) state.cwd = ResolveAbsolutePath(".");
  return state;
}

void ReleaseShellState(const std::string& identity) {
  std::lock_guard<std::mutex> hold(ShellMutex());
  ShellStates().erase(identity.empty() ? "console" : identity);
}

std::string GetShellCwd(const std::string& identity) {
  std::lock_guard<std::mutex> hold(ShellMutex());
  ShellState& state = ShellStateFor(identity);
  ApplyCallerFolder(state);
  return state.cwd;
}

std::string ResolveAgainstCwd(const std::string& directory, const std::string& path) {
  const std::string unquoted = UnquoteArg(path);
  if (unquoted.empty()) return directory;
  std::string full = FullPathName(IsAbsolutePath(unquoted) ? unquoted : directory + "/" + unquoted);
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return full;
}

bool ShellBuiltins(const std::string& line, ShellState& state, std::string& out) {
  const std::string trimmed = Trim(line);
  if (trimmed.empty() || HoldsShellSyntax(trimmed)) return false;

  const std::size_t blank = trimmed.find_first_of(" \t");
  std::string word = ToLowerCopy(blank == std::string::npos ? trimmed : trimmed.substr(0, blank));
  std::string rest = blank == std::string::npos ? std::string() : Trim(trimmed.substr(blank + 1));

  // Glued forms such as "cd.." and "cd/tmp".
  if (word.size() >= 3 && HasPrefix(word, "cd") && (word[2] == '.' || word[2] == '/')) {
    word = "cd";
    rest = Trim(trimmed.substr(2));
  } else if (word.size() >= 6 && HasPrefix(word, "chdir") && (word[5] == '.' || word[5] == '/')) {
    word = "chdir";
    rest = Trim(trimmed.substr(5));
  }

  if (word == "pwd") {
    out = state.cwd;
  } else if (word == "cd" || word == "chdir" || word == "pushd") {
    ChangeDirectory(word, rest, state, out);
  } else if (word == "popd") {
    PopDirectory(state, out);
  } else {
    return false;
  }
  return true;
}

std::string RunShellLine(const std::string& line, const std::string& identity, std::chrono::milliseconds limit,
                         int* status) {
  int ignored = 0;
  int& code = status != nullptr ? *status : ignored;
  code = 1;
  if (!CallerContext::IsTrusted()) return kShellRefusedReply;
  const std::string trimmed = Trim(line);
  if (trimmed.empty()) {
    code = 0;
    return "(no command)";
  }
  std::string directory;
  {
    std::lock_guard<std::mutex> hold(ShellMutex());
    ShellState& state = ShellStateFor(identity);
    ApplyCallerFolder(state);
    std::string out;
    if (ShellBuiltins(trimmed, state, out)) {
      code = HasPrefix(out, "ERROR") ? 1 : 0;
      return out;
    }
    directory = state.cwd;
  }
  return RunSystemShell(trimmed, directory, limit, &code);
}

std::string RunSystemShell(const std::string& line, const std::string& directory, std::chrono::milliseconds limit,
                           int* status) {
  // Other lines run while the child does: nothing here holds ShellMutex
  // or points into the console.
  // A caller that has gone (its connection closed) ends the line and its
  // whole process group at once, as Ctrl-C would end it in a shell.
  const CancelToken cancel = CurrentLineCancel();
  InterpreterWait otherLinesRun;
  const platform::CapturedRun run =
      platform::RunAndCapture({"/bin/sh", "-c", "--", line}, directory, limit, cancel.Flag());
  if (status != nullptr) *status = 1;
  if (run.pipeFailed) return "ERROR: shell pipe creation failed";
  if (run.launchFailed) return "ERROR: shell launch failed (err " + std::to_string(run.error) + ")";
  if (run.cancelled) {
    if (status != nullptr) *status = kShellInterruptedStatus;
    return "ERROR: the line was ended: its caller left";
  }
  if (status != nullptr) *status = run.timedOut ? kShellTimedOutStatus : static_cast<int>(run.exitCode & 0xff);
  return FinishShellOutput(run.output, run.timedOut, run.exitCode, limit);
}

std::string FinishShellOutput(const std::string& captured, bool timedOut, std::uint32_t exitCode,
                              std::chrono::milliseconds limit) {
  std::string text;
  text.reserve(captured.size());
  for (std::size_t i = 0; i < captured.size(); ++i) {
    if (captured[i] != '\r') {
      text += captured[i];
    } else if (i + 1 >= captured.size() || captured[i + 1] != '\n') {
      text += '\n';
    }
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (timedOut) {
    if (!text.empty()) text += '\n';
    text += "[killed: no exit after " + LimitText(limit) + " \xe2\x80\x94 command tree terminated]";
  } else if (exitCode != 0) {
    if (!text.empty()) text += '\n';
    text += "[exit " + std::to_string(exitCode) + "]";
  }
  return text.empty() ? "(no output)" : text;
}
