// The lean mw front door. Most invocations only forward a command line to
// the resident of their port: this program does that (probe, start the
// resident when none answers, forward, print) and links nothing else, so it
// starts in a fraction of the time the whole program takes to load. Every
// other road (server words, the local road, mcp, mterm, --help, --version,
// words this build lacks) is the engine's: this process becomes the engine
// beside it, with the same arguments, before it has done anything. Both take
// the same road for the same arguments as one program would.
//
// The door is linked as one static program (cli/CMakeLists.txt) and uses no
// C++ stream: what it costs a forwarded command beyond the process itself is
// its own few pages and system calls, no loader, shared objects or locale.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/client_io.h"
#include "cli/engine_handoff.h"
#include "cli/front_words.h"
#include "cli/output_check.h"
#include "cli/resident_client.h"
#include "cli/tool_words.h"
#include "interpreter/machine_words.h"
#include "platform/env.h"
#include "platform/replace_process.h"
#include "platform/standard_streams.h"
#include "platform/terminal.h"
#include "support/paths.h"
#include "support/roots.h"

namespace {

// The door's standard input, output and error, on their descriptors.
struct StandardOut final : TextOut {
  void Write(std::string_view text) override { platform::WriteStandardOutput(text); }
};
struct StandardError final : TextOut {
  void Write(std::string_view text) override { platform::WriteStandardError(text); }
};
struct StandardIn final : LineIn {
  bool ReadLine(std::string& line) override { return platform::ReadStandardInputLine(line); }
};

// Without HOME the home folder comes from the password database, which a
// static program may not read as the system's own programs do (its modules
// are loaded for the C library they were built with): the engine does it.
bool HomeFromEnvironment() {
  return platform::GetEnv("HOME").value_or("") != "" || platform::GetEnv("USERPROFILE").value_or("") != "";
}

// Whether the arguments take the forwarding road (main.cpp takes the same
// decisions in the same order).
bool ForwardingRoad(const std::vector<std::string>& args, const FrontArguments& front, const std::string& line) {
  if (!FindToolWord(args).word.empty()) return false;
  if (!front.words.empty() && front.words[0] == "terminal") return false;  // opens a browser here
  if (!args.empty() && (args[0] == "remotebot" || args[0] == "collab")) return false;  // clients of their own
  if (front.words.size() == 1 &&
      (front.words[0] == "--version" || front.words[0] == "--help" || front.words[0] == "mcp")) {
    return false;
  }
  if (!front.words.empty() && front.words[0] == "mterm") return false;
  if (IsStopWord(front.words)) return false;  // needs the shutdown token
  // The chat clients, also after the options.
  if (!front.words.empty() && (front.words[0] == "remotebot" || front.words[0] == "collab")) return false;
  if (ClassifyServerLine(line) != ServerRoad::kNone) return false;
  if (line.empty() && platform::StandardInputIsTerminal()) return false;
  return front.port != 0;  // port 0 names no resident
}

// Becomes the engine, shown under this program's name; returns only when it
// cannot be run. `unreached` (kRunLocally) is the client road that reached
// no resident: the engine ends it (owner_retry.h) with the piped line it
// could not deliver.
int BecomeEngine(char** argv, int argc, const ClientRoadResult* unreached) {
  const std::string engine = ExeDirectory() + "/" + kEngineFileName;
  std::vector<std::string> engineArgs = {argv[0]};
  if (unreached != nullptr) {
    engineArgs.push_back(kResidentUnreachableArg);
    if (unreached->pendingLine.empty()) {
      engineArgs.push_back("-");
    } else {
      const int handed = platform::HandOnText(unreached->pendingLine);
      if (handed < 0) {
        std::fprintf(stderr, "ERROR: cannot hand the piped line on (%s)\n", std::strerror(errno));
        return 1;
      }
      engineArgs.push_back(std::to_string(handed));
    }
    engineArgs.push_back(std::string(1, static_cast<char>(unreached->why)));
  }
  for (int i = 1; i < argc; ++i) engineArgs.push_back(argv[i]);
  const int error = platform::ReplaceProcess(engine, engineArgs);
  std::fprintf(stderr, "ERROR: cannot run %s (%s)\n", engine.c_str(), std::strerror(error));
  return 1;
}

// The engine ends the road of a line that reached no resident.
int EngineEndsRoad(char** argv, int argc, Unreached why) {
  ClientRoadResult road;
  road.why = why;
  return BecomeEngine(argv, argc, &road);
}

int DoorMain(int argc, char** argv) {
  if (!HomeFromEnvironment()) return BecomeEngine(argv, argc, nullptr);
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The chat clients read their own arguments.
  const bool chatClient = !args.empty() && (args[0] == "remotebot" || args[0] == "collab");
  FrontArguments front = TakeFrontOptions(args);
  // Options that cannot be read start nothing and send nothing.
  if (!chatClient && !front.usageError.empty()) {
    platform::WriteStandardError(front.usageError + "\n" + FrontUsage());
    return kFrontUsageStatus;
  }
  // The session-start hook's words read a few files: answered here, so a
  // session start never waits for the whole program to load.
  if (const ToolWordCall tool = FindToolWord(args); ToolWordRunsInDoor(tool.word)) {
    if (!tool.home.empty()) SetDataRootOverride(FullPathName(tool.home));
    return RunDoorToolWord(tool.word);
  }
  const std::string line = JoinCommandLine(front.words);
  if (!ForwardingRoad(args, front, line)) return BecomeEngine(argv, argc, nullptr);
  // A line that would only be refused never starts a resident for it, and
  // asks none: the answer is the same everywhere.
  if (const std::string machineWord = MachineChangingWord(line); !machineWord.empty()) {
    platform::WriteStandardError(MachineWordRefusal(machineWord) + "\n");
    return 1;
  }

  // A relative data root means this folder, for the resident this process
  // may start; its record names the resident a line may go to.
  if (!front.homeOverride.empty()) {
    front.homeOverride = FullPathName(front.homeOverride);
    SetDataRootOverride(front.homeOverride);
  }
  // Piped lines are read one byte at a time (StandardIn): a line that
  // reaches no resident is run by the engine, which reads the rest of the
  // input.
  StandardIn in;
  StandardOut out;
  StandardError err;
  // A resident of this version gets the line, started first when nothing
  // answers; a port held by anything else keeps the line here.
  const auto port = static_cast<std::uint16_t>(front.port);
  std::string version;
  // The probe's connection carries the line when it finds a resident of
  // this version: one connection, not two.
  KeptProbe kept;
  const ProbeResult probe = ProbeResidentKeeping(port, &version, &kept);
  // A Marrowin answer from what is not the data root's resident: nothing
  // goes there, nothing is replaced, nothing runs here.
  if (probe == kProbeUnproven) {
    err.Write("ERROR: " + kept.refusal + "\n");
    return FailedLineStatus(line);
  }
  // Replacing an older resident needs the shutdown token: the engine does
  // it (probing once more).
  if (OlderResidentAnswers(probe, version)) return BecomeEngine(argv, argc, nullptr);
  // A port held by what must not be replaced, or a resident that cannot be
  // started or took no line: the engine says so, and runs the line only
  // on a data root that has no resident.
  if (probe != kProbeSameVersion && probe != kProbeNothing) {
    return EngineEndsRoad(argv, argc, probe == kProbeNotResident ? Unreached::kHeldByStranger
                                                                 : Unreached::kHeldByVersion);
  }
  CallerInfo caller{platform::CurrentDirectory().value_or(""), platform::StandardOutputIsTerminal()};
  if (probe == kProbeNothing) {
    // A resident started here that said why it does not start: its line
    // is said, and nothing runs.
    const ResidentStart start = EnsureResident(port, ResidentLaunch{ExePath(), front.homeOverride, caller.folder}, err);
    if (start == ResidentStart::kRefused) return FailedLineStatus(line);
    if (start == ResidentStart::kNotStarted) return EngineEndsRoad(argv, argc, Unreached::kNoneStarted);
  }
  const ClientRoadResult road = ForwardToResident(port, line, caller, in, out, err, &kept);
  if (road.outcome != ClientRoadResult::kRunLocally) return road.status;
  return BecomeEngine(argv, argc, &road);
}

}  // namespace

// An answer that could not be written fails the command, on every road
// this program ends itself (the engine checks its own).
int main(int argc, char** argv) { RunWithOutputChecked(DoorMain, argc, argv); }
