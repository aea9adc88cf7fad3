#include "worklanes/arena_lanes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "bots/factory_settings.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/json.h"
#include "support/roots.h"
#include "support/text.h"
#include "support/time.h"
#include "support/utf8.h"
#include "worklanes/task_files.h"

// Leaked on purpose, like the worker table they point into.
std::mutex& ArenaLock = *new std::mutex;
ArenaProcess& RunningArena = *new ArenaProcess;

namespace {

constexpr std::int32_t kTailLimit = 500;
constexpr std::int32_t kQaLimit = 50;
constexpr std::uint64_t kTelemetryBytes = 131072;
constexpr std::uint64_t kQaBytes = 524288;

std::string ArenaDir() { return WorkspaceRoot() + "/.Marrowin/arena"; }

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  out += JsonEscape(ToValidUtf8(text));
  out += '"';
  return out;
}

ArenaAnswer Answer(const char* status, std::string body) { return {status, std::move(body)}; }

// ---- what the shell would not find -----------------------------------------
//
// The command runs through /bin/sh, which starts whatever it is given: a
// missing program or script shows only as the shell's exit a moment later.
// The usual shapes are looked at beforehand so that such a start is
// refused at once with ENOENT: the program (after NAME=value words) must be
// a path that exists or a name found on PATH or a shell builtin, and the
// first operand of an interpreter (sh, python3, node ...) is its script,
// which must exist. A command with quoting or other shell syntax in those
// words is left to the shell.

bool PlainWord(const std::string& word) { return word.find_first_of("'\"\\$`;&|<>(){}*?[]~#") == std::string::npos; }

bool IsAssignment(const std::string& word) {
  const std::size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool IsShellBuiltin(const std::string& word) {
  static const char* const kBuiltins[] = {"exec", ".", "cd", "eval", "set", "export", "ulimit", "umask",
                                          "command", "true", "false", "test", "[", "echo", "printf", "trap"};
  return std::any_of(std::begin(kBuiltins), std::end(kBuiltins), [&](const char* builtin) { return word == builtin; });
}

bool IsInterpreter(const std::string& program) {
  const std::string base = program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
  static const char* const kInterpreters[] = {"sh", "bash", "dash", "zsh", "ksh", "python", "python3",
                                              "node", "perl", "ruby", "pwsh", "powershell"};
  return std::any_of(std::begin(kInterpreters), std::end(kInterpreters), [&](const char* name) { return base == name; });
}

bool ExistsFrom(const std::string& folder, const std::string& path) {
  return PathExists(path[0] == '/' ? path : folder + "/" + path);
}

bool FoundOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = folders.find(':', start);
    const std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (IsRegularFile((folder.empty() ? "." : folder) + "/" + name)) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

// ENOENT when the program or its script is surely missing, else 0.
int MissingLaunchTarget(const std::string& command, const std::string& folder) {
  const std::vector<std::string> words = SplitBlanks(command);
  std::size_t at = 0;
  while (at < words.size() && IsAssignment(words[at])) ++at;
  if (at == words.size()) return 0;
  const std::string& program = words[at];
  if (!PlainWord(program) || IsShellBuiltin(program)) return 0;
  const bool found = program.find('/') != std::string::npos ? ExistsFrom(folder, program) : FoundOnPath(program);
  if (!found) return ENOENT;
  if (!IsInterpreter(program)) return 0;
  for (std::size_t i = at + 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!PlainWord(word)) return 0;
    if (word == "-c" || word == "-e" || word == "-m" || word == "-") return 0;  // code, not a script
    if (word[0] == '-') continue;
    return ExistsFrom(folder, word) ? 0 : ENOENT;
  }
  return 0;
}

// ---- start and stop --------------------------------------------------------

std::string LanesCommand() {
  const std::string configured = ReadMainConfigValue(kLanesCommandKey);
  return configured.empty() ? kDefaultLanesCommand : configured;
}

std::string RunningBody(const std::string& rest) {
  return "{\"ok\":true,\"running\":true,\"pid\":" + std::to_string(RunningArena.pid) + rest + "}";
}

ArenaAnswer Start() {
  if (PollLanesProcess()) return Answer("200 OK", RunningBody(",\"note\":\"already running\""));
  const std::string command = LanesCommand();
  const std::string folder = WorkspaceRoot();
  int error = MissingLaunchTarget(command, folder);
  const std::string log = ArenaDir() + "/lanes.log";
  // The script's output is appended to a regular file only: the start would
  // wait for ever on a FIFO planted there.
  const platform::FileKind logKind = platform::Lstat(log).kind;
  if (error == 0 && logKind != platform::FileKind::None && logKind != platform::FileKind::File) error = EINVAL;
  platform::WorkerStart started;
  if (error == 0) {
    (void)platform::MakeDirectory(ArenaDir(), 0700);
    platform::WorkerLaunch launch;
    launch.argv = {"/bin/sh", "-c", command};
    launch.folder = folder;
    launch.outputPath = log;
    launch.label = "arena-lanes";
    started = platform::StartWorker(launch);
    error = started.error;
  }
  if (error != 0)
    return Answer("500 Internal Server Error", "{\"ok\":false,\"error\":" +
                                                   Quoted("launch failed (err " + std::to_string(error) + "): " +
                                                          command) +
                                                   "}");
  RunningArena.worker = started.id;
  RunningArena.pid = static_cast<std::uint32_t>(started.pid);
  RunningArena.startedAt = NowEpochMs();
  RunningArena.stopFailed = false;
  return Answer("200 OK", RunningBody(",\"startedAt\":" + std::to_string(RunningArena.startedAt)));
}

ArenaAnswer Stop() {
  if (!PollLanesProcess()) return Answer("200 OK", "{\"ok\":true,\"running\":false,\"note\":\"not running\"}");
  platform::EndWorker(RunningArena.worker);
  if (platform::WaitWorkerReaped(RunningArena.worker, std::chrono::milliseconds(kLanesStopWaitMs))) {
    RunningArena.worker = 0;
    RunningArena.pid = 0;
    RunningArena.stopFailed = false;
    return Answer("200 OK", "{\"ok\":true,\"running\":false}");
  }
  RunningArena.stopFailed = true;
  return Answer("500 Internal Server Error", "{\"ok\":false,\"running\":true,\"pid\":" + std::to_string(RunningArena.pid) +
                                                 ",\"error\":\"stop: kill ran but lane tree still alive\"}");
}

// ---- status ----------------------------------------------------------------

std::int32_t Limited(const std::string& text, std::int32_t limit) {
  return std::clamp(ReadTaskNumber(text), 0, limit);
}

// The last n records of a file the script wrote; only a regular file is
// read (a FIFO or a link there would hold the request or lead elsewhere).
void AppendRecords(const std::string& path, std::int32_t n, std::uint64_t cap, std::vector<std::string>& out) {
  if (n < 1 || platform::Lstat(path).kind != platform::FileKind::File) return;
  TailJsonLines(path, n, cap, out);
}

std::string RecordArray(const std::vector<std::string>& records) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    out += ToValidUtf8(records[i]);
  }
  return out + "]";
}

bool IsQaFile(const platform::DirEntry& entry) {
  const std::string& name = entry.name;
  return entry.kind == platform::FileKind::File && HasPrefix(name, "qa_") && HasSuffix(name, ".jsonl") &&
         name.find(".misses.") == std::string::npos && name.find(".errors.") == std::string::npos;
}

}  // namespace

bool PollLanesProcess() {
  if (RunningArena.worker == 0) return false;
  const bool alive = RunningArena.stopFailed ? !platform::WaitWorkerReaped(RunningArena.worker, std::chrono::milliseconds(0))
                                      : platform::WorkerRunning(RunningArena.worker);
  if (alive) return true;
  RunningArena.worker = 0;
  RunningArena.pid = 0;
  RunningArena.stopFailed = false;
  return false;
}

ArenaAnswer ArenaLanesControl(const std::string& action) {
  std::lock_guard<std::mutex> lock(ArenaLock);
  if (action == "start") return Start();
  if (action == "stop") return Stop();
  return Answer("400 Bad Request", "{\"ok\":false,\"error\":\"want action=start|stop\"}");
}

ArenaAnswer ArenaLanesStatus(const std::string& tail, const std::string& qa) {
  std::lock_guard<std::mutex> lock(ArenaLock);
  std::vector<std::string> records;
  AppendRecords(ArenaDir() + "/telemetry.jsonl", Limited(tail, kTailLimit), kTelemetryBytes, records);
  std::vector<std::string> qaRecords;
  const std::int32_t qaCount = Limited(qa, kQaLimit);
  if (qaCount >= 1) {
    std::vector<platform::DirEntry> entries;
    (void)platform::ListDirectory(ArenaDir() + "/qa", entries);
    for (const platform::DirEntry& entry : entries)
      if (IsQaFile(entry)) AppendRecords(ArenaDir() + "/qa/" + entry.name, qaCount, kQaBytes, qaRecords);
  }
  const bool running = PollLanesProcess();
  return Answer("200 OK", "{\"ok\":true,\"running\":" + std::string(running ? "true" : "false") + ",\"pid\":" +
                              std::to_string(running ? RunningArena.pid : 0) + ",\"startedAt\":" +
                              std::to_string(running ? RunningArena.startedAt : 0) + ",\"records\":" +
                              RecordArray(records) + ",\"qa\":" + RecordArray(qaRecords) + "}");
}
