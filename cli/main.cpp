// The mw front door: reads its words and options, then takes exactly one
// road. A command line goes to the resident of its port (started, or an
// older one replaced, when needed) and runs in this process only when no
// resident of this version can be reached; server words make this process
// the resident. The same arguments always take the same road.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/client_streams.h"
#include "cli/collab.h"
#include "cli/duty_report_folder.h"
#include "cli/engine.h"
#include "cli/engine_handoff.h"
#include "cli/front_words.h"
#include "cli/mcp_road.h"
#include "cli/mterm_client.h"
#include "cli/output_check.h"
#include "cli/owner_retry.h"
#include "cli/remotebot.h"
#include "cli/resident_client.h"
#include "cli/resident_start.h"
#include "cli/tool_words.h"
#include "configurator/duty_report.h"
#include "interpreter/command_line_road.h"
#include "interpreter/family_table.h"
#include "interpreter/help_topics.h"
#include "interpreter/machine_words.h"
#include "memory/abstract_words.h"
#include "platform/beneath.h"
#include "platform/browser.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "platform/replace_process.h"
#include "platform/terminal.h"
#include "support/caller_context.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/served_port.h"

namespace {

constexpr const char* kProductVersion = MW_VERSION;

constexpr const char kNotBuiltMark[] = "  [not in this build yet]";

// A descriptor number the front door wrote: digits only, as an int.
std::optional<int> ParseDescriptor(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The reason the front door handed on: one character of Unreached.
std::optional<Unreached> ParseUnreached(const std::string& text) {
  if (text.size() != 1 || text[0] < static_cast<char>(Unreached::kNoneStarted) ||
      text[0] > static_cast<char>(Unreached::kNotTakenOver)) {
    return std::nullopt;
  }
  return static_cast<Unreached>(text[0]);
}

// The help text: each command padded so that its description begins after
// the 26th character. A command whose word or family this build lacks is
// marked, so that every unmarked line works as printed.
std::string HelpText() {
  struct Row {
    const char* command;
    const char* description;
    bool built;
  };
  const Row rows[] = {
      {"mw gui", "open the workstation UI in your browser", true},
      {"mw terminal", "open the ride-along terminal", true},
      {"mw grep <pattern>", "fast in-RAM search across your versioned trees", FamilyInstalled(VerbFamily::Grep)},
      {"mw fs:cat <path>", "read a file (every save is auto-versioned)", FamilyInstalled(VerbFamily::Fs)},
      // fsvctl: takes its path as a <path> element, so the help shows the
      // plain forms that take a bare path, which work as printed.
      {"mw history <path>", "version history   .   mw revert <path> to <n>   roll back",
       FamilyInstalled(VerbFamily::Fsvctl)},
      {"mw enroll <dir>", "put a directory under automatic version control", FamilyInstalled(VerbFamily::Enroll)},
      {"mw memory.help", "persistent-memory verbs", FamilyInstalled(VerbFamily::Memory)},
      {"mw fssys:help", "the full command manual", FamilyInstalled(VerbFamily::Fssys)},
      {"mw help <topic>", "one subsystem, its verbs or routes and examples", true},
      {"mw manual <topic>", "the manual page of a topic (mw manual lists them all)", true},
      {"mw shutdown", "stop the resident of the port (mw stop says the same)", true},
  };
  std::string text =
      "Marrowin (mw) \xe2\x80\x94 persistent memory + automatic version control for your code, "
      "and a terminal.\n\n";
  for (const Row& row : rows) {
    std::string line = std::string("  ") + row.command;
    if (line.size() < 26) line.append(26 - line.size(), ' ');
    text += line + row.description + (row.built ? "" : kNotBuiltMark) + "\n";
  }
  text += "\nTopics: " + HelpTopicNames() + "\n";
  text +=
      "\nOptions, before the words:\n"
      "  --port <n>              the resident of port n (default 9999; 0: no resident, run here)\n"
      "  --conf <dir>            the data root (default $XDG_DATA_HOME/Marrowin, else ~/.local/share/Marrowin)\n";
  return text + "\nClaude Code drives all of this automatically over MCP (mw mcp).";
}

// The client road: the exit code when the resident took the line (its
// answer's status, or the status of a line refused or never answered);
// nothing when the line stays here, with the first piped line that never
// reached a resident in pendingLine.
bool TryResident(const FrontArguments& front, const std::string& line, int& exitCode, std::string& pendingLine) {
  CallerInfo caller{platform::CurrentDirectory().value_or(""), platform::StandardOutputIsTerminal()};
  ResidentLaunch launch{ExePath(), front.homeOverride, caller.folder};
  ClientRoadResult road = RunClientRoad(static_cast<std::uint16_t>(front.port), line, launch, caller, std::cin,
                                        std::cout, std::cerr);
  if (road.outcome == ClientRoadResult::kRunLocally) {
    pendingLine = road.pendingLine;
    return false;
  }
  exitCode = road.status;
  return true;
}

// The end of the front door's road that reached no resident (why, with the
// piped line it could not deliver): as TryResident, true with the exit code
// when the line went to a resident or was refused.
bool EndDoorRoad(const FrontArguments& front, const std::string& line, Unreached why, const std::string& pendingLine,
                 int& exitCode) {
  CallerInfo caller{platform::CurrentDirectory().value_or(""), platform::StandardOutputIsTerminal()};
  ClientRoadResult road;
  road.why = why;
  road.pendingLine = pendingLine;
  StreamLineIn in(std::cin);
  StreamTextOut out(std::cout), err(std::cerr);
  const ClientRoadResult end = EndUnreachedRoad(static_cast<std::uint16_t>(front.port), road, line,
                                                ResidentLaunch{ExePath(), front.homeOverride, caller.folder}, caller,
                                                in, out, err);
  if (end.outcome == ClientRoadResult::kRunLocally) return false;
  exitCode = end.status;
  return true;
}

// "terminal": the browser's terminal page of the port's resident, started
// first when none answers; without a browser to open, its address.
int RunTerminalWord(const FrontArguments& front) {
  if (front.words.size() != 1) {
    std::fprintf(stderr, "ERROR: usage: mw [--port <port>] terminal\n");
    return 1;
  }
  const auto port = static_cast<std::uint16_t>(front.port);
  const std::string folder = platform::CurrentDirectory().value_or("");
  const ResidentStart start = port == 0 ? ResidentStart::kNotStarted
                                         : EnsureResident(port, ResidentLaunch{ExePath(), front.homeOverride, folder},
                                                          std::cerr);
  if (start == ResidentStart::kRefused) return 1;  // the started resident's line is said
  if (start == ResidentStart::kNotStarted) {
    std::fprintf(stderr, "ERROR: no Marrowin resident answers on port %u\n", static_cast<unsigned>(port));
    return 1;
  }
  // What is typed into the page goes to the port's holder: only to the
  // data root's resident.
  std::string refusal;
  if (ProbeProvenResident(port, nullptr, &refusal) == kProbeUnproven) {
    std::fprintf(stderr, "ERROR: %s\n", refusal.c_str());
    return 1;
  }
  const std::string address = TerminalAddress(port);
  if (!platform::OpenInBrowser(address)) std::printf("%s\n", address.c_str());
  return 0;
}

// The local road: the line, or standard input, through the grammar on this
// thread, trusted as the user's own console. The exit code is the parser's.
int RunLocally(const std::string& line, bool stdinIsTerminal, const std::string& pendingLine) {
  if (line.empty() && stdinIsTerminal) {
    std::puts(HelpText().c_str());
    return 0;
  }
  // One engine per data root: beside a resident's this one only reads.
  if (const std::string why = ClaimEngineDataRoot(EngineUse::kOwnOrView); !why.empty()) {
    std::fprintf(stderr, "ERROR: %s; nothing was run\n", why.c_str());
    return 1;
  }
  Engine engine;
  CallerContext::SetTrusted(true);
  // Relative paths in the line mean what they mean where the user stands.
  CallerContext::SetCwd(platform::CurrentDirectory().value_or(""));
  if (!line.empty()) {
    yy_scan_string(line + "\n");
  } else if (!pendingLine.empty()) {
    // The client road has read standard input up to this line: the rest
    // is still in std::cin.
    std::string rest{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    yy_scan_string(pendingLine + "\n" + rest);
  }
  return yyparse(engine.console());
}

int EngineMain(int argc, char** argv) {
  // Every return from main (a signal or POST /shutdown ends the resident's
  // roads by returning) stops the thesaurus's jobs and saves its cache.
  struct ThesaurusShutDown {
    ~ThesaurusShutDown() { ShutDownAbstractWords(); }
  } thesaurusShutDown;
  std::vector<std::string> args(argv + 1, argv + argc);
  // The chat clients take their own arguments ("--port" is remotebot's).
  if (!args.empty() && args[0] == "remotebot") return RemoteBotMain(argc, argv);
  if (!args.empty() && args[0] == "collab") return CollabClientMain(argc, argv);
  // The lean front door tried the resident already and none answered.
  bool residentTried = false;
  std::string pendingLine;
  Unreached unreached = Unreached::kNoneStarted;
  if (args.size() >= 3 && args[0] == kResidentUnreachableArg) {
    residentTried = true;
    const std::optional<Unreached> why = ParseUnreached(args[2]);
    if (!why) {
      std::fprintf(stderr, "ERROR: the front door handed on an unknown reason\n");
      return 1;
    }
    unreached = *why;
    if (args[1] != "-") {
      const std::optional<int> descriptor = ParseDescriptor(args[1]);
      const std::optional<std::string> handed = descriptor ? platform::TakeHandedText(*descriptor) : std::nullopt;
      if (!handed) {
        std::fprintf(stderr, "ERROR: the piped line handed on is unreadable\n");
        return 1;
      }
      pendingLine = *handed;
    }
    args.erase(args.begin(), args.begin() + 3);
  }

  // Every road of this program, a one-shot line as much as a resident,
  // gives large freed blocks back to the system: a long load's scratch
  // must not stay with the process while what it built goes on growing.
  platform::ReturnLargeBlocksToSystem();
  // Options first, while this is the only thread: the data root override
  // is read without a lock from here on.
  FrontArguments front = TakeFrontOptions(args);
  // Options that cannot be read start nothing and send nothing: a guessed
  // port or data root would act on what the user never named.
  if (!front.usageError.empty()) {
    std::fprintf(stderr, "%s\n%s", front.usageError.c_str(), FrontUsage().c_str());
    return kFrontUsageStatus;
  }
  // The chat clients after the options ("mw --port P remotebot scout"):
  // remotebot takes the port as an argument of its own.
  if (!front.words.empty() && (front.words[0] == "remotebot" || front.words[0] == "collab")) {
    // remotebot proves the port's resident against this data root.
    if (!front.homeOverride.empty()) SetDataRootOverride(FullPathName(front.homeOverride));
    std::vector<std::string> words = front.words;
    if (words[0] == "remotebot") words.insert(words.end(), {"--port", std::to_string(front.port)});
    std::vector<char*> clientArgs = {argv[0]};
    for (std::string& word : words) clientArgs.push_back(word.data());
    clientArgs.push_back(nullptr);
    const int count = static_cast<int>(clientArgs.size() - 1);
    return words[0] == "remotebot" ? RemoteBotMain(count, clientArgs.data())
                                   : CollabClientMain(count, clientArgs.data());
  }
  // The words that act for the port's resident without being it (the
  // Claude Code setup) name that resident in what they register.
  SetNamedPort(front.port);
  // A relative data root is read against this folder, here, once: the
  // resident this process may start gets the same absolute folder, not a
  // text that its own working folder would read differently.
  if (!front.homeOverride.empty()) front.homeOverride = FullPathName(front.homeOverride);
  // The tool words act on this caller's Claude folder: never forwarded.
  if (const ToolWordCall tool = FindToolWord(args); !tool.word.empty()) {
    if (!tool.home.empty()) SetDataRootOverride(FullPathName(tool.home));
    platform::GuardWritesBeneath(DataRoot());
    InstallSubsystems();
    return RunToolWord(tool.word);
  }
  if (!front.homeOverride.empty()) SetDataRootOverride(front.homeOverride);
  // No write below the data root follows a link planted in a folder there.
  platform::GuardWritesBeneath(DataRoot());
  if (!front.words.empty() && front.words[0] == "terminal") return RunTerminalWord(front);
  InstallSubsystems();
  // "--version" and "--help" are answered here, also after options: as a
  // command line they would only puzzle the resident.
  if (front.words.size() == 1 && front.words[0] == "--version") {
    std::printf("Marrowin %s\n", kProductVersion);
    return 0;
  }
  if (front.words.size() == 1 && front.words[0] == "--help") {
    std::puts(HelpText().c_str());
    return 0;
  }

  // "shutdown" and "stop" alone are ours: they stop the resident of the
  // port and never reach a program of the machine.
  if (IsStopWord(front.words)) {
    return StopResidentOfPort(static_cast<std::uint16_t>(front.port), std::cout, std::cerr);
  }
  // "mcp" speaks JSON-RPC on standard input and output, never the client
  // road's command lines.
  if (front.words.size() == 1 && front.words[0] == "mcp") return RunMcpRoad(front, ExePath());
  if (!front.words.empty() && front.words[0] == "mterm")
    return TermClientMain(front.words, static_cast<std::uint16_t>(front.port), {ExePath(), front.homeOverride, ""});

  const std::string line = JoinCommandLine(front.words);
  // A line that would only be refused never starts a resident for it.
  if (const std::string machineWord = MachineChangingWord(line); !machineWord.empty()) {
    std::fprintf(stderr, "%s\n", MachineWordRefusal(machineWord).c_str());
    return 1;
  }
  const ServerRoad road = ClassifyServerLine(line);
  const bool stdinIsTerminal = platform::StandardInputIsTerminal();
  // Port 0 (a port text that is no number) names no resident: one started
  // there would listen on a port nobody knows.
  if (!residentTried && road == ServerRoad::kNone && !(line.empty() && stdinIsTerminal) && front.port != 0) {
    int exitCode = 0;
    if (TryResident(front, line, exitCode, pendingLine)) return exitCode;
  }
  // The door's road reached no resident: it runs here only when the data
  // root has none.
  if (residentTried && road == ServerRoad::kNone) {
    int exitCode = 0;
    if (EndDoorRoad(front, line, unreached, pendingLine, exitCode)) return exitCode;
  }

  // A resident writes its report for duty only where a person asked for it.
  if (road != ServerRoad::kNone && road != ServerRoad::kVcStart) {
    SetDutyReportFolder(DutyReportFolderFor(front, platform::CurrentDirectory().value_or("")));
  }
  switch (road) {
    case ServerRoad::kBoot:
    case ServerRoad::kBootGui:
      return RunBootResident(front.port, road == ServerRoad::kBootGui, front.startReport);
    case ServerRoad::kGuiWord:
    case ServerRoad::kServerWords:
      return RunInteractiveResident(front.port, road, StartsVersionControl(road, line));
    case ServerRoad::kVcStart:
      RunVersionControlKeeper();
    case ServerRoad::kNone:
      break;
  }
  return RunLocally(line, stdinIsTerminal, pendingLine);
}

}  // namespace

// An answer that could not be written fails the command, on every road.
int main(int argc, char** argv) { RunWithOutputChecked(EngineMain, argc, argv); }
