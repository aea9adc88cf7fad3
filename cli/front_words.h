// How the front end reads its arguments before it picks a road: the options
// it removes wherever they stand, the command line it joins from the rest,
// and which lines make this process a resident. Pure text work; the same
// arguments always give the same answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/resident_client.h"

// What the options said, and the words left over.
struct FrontArguments {
  std::uint32_t port = kDefaultResidentPort;  // "--port"/"-p"; text that is no number gives 0
  std::string homeOverride;        // "--conf"/"--home"; empty when not given
  std::string projectFolder;       // "--project": the folder a started resident serves; empty when not given
  // "--started-from": the folder of the command whose front door started
  // this resident on its own; empty when a person asked for the resident.
  std::string startedFrom;
  // "--start-report": the descriptor of the pipe on which the client that
  // started this resident hears why it did not start
  // (platform/start_report.h); -1 when not given.
  int startReport = -1;
  std::vector<std::string> words;  // the arguments without the options
  // Why the options cannot be taken as given ("ERROR: ..."); empty when
  // they can. The front door then prints it with FrontUsage, starts
  // nothing, sends nothing, and ends with kFrontUsageStatus.
  std::string usageError;
};

constexpr int kFrontUsageStatus = 2;

// Removes "--port"/"-p", "--conf"/"--home", "--project", "--started-from"
// and "--start-report" with the argument after each. A "-p" after the first
// word "grep" belongs to grep (so "grep -p x" keeps it and "-p 9000 grep x"
// sets the port); the last of repeated options wins. Nothing is guessed: an
// option with no value after it, a port that is not a decimal number up to
// 65535 (0, the local road, is one), a report descriptor that is not a
// decimal number up to 65535, a folder that is empty or begins with
// '-', an argument before the first word that begins with '-' and is no
// option of ours, and "--help" or "--version" with other words, each set
// usageError. "--" ends the options: every argument after it is a word of
// the command line; a "--" before the first word is dropped, one after it
// is kept for the command ("grep -F -- --conf f" greps for "--conf").
FrontArguments TakeFrontOptions(const std::vector<std::string>& args);

// How the front door is called, for standard error after a usageError.
std::string FrontUsage();

// The words joined with one blank between neighbours. After a first word
// "grep", a word that is empty or holds a blank, tab, '"' or '\'' is written
// in double quotes with each '"' as \"; on a line of the configurator's
// families (claude, callsigns, config) the value after a "--name" word that
// holds a blank or tab is quoted, so that it stays one value; other words
// are kept as they are. On a line whose readers take a quoted name as one
// word (a plain request such as "rm" or "read", or a verb of fs:, fsraw:,
// fsmk:, fsstat:, fslock:), every word after the first that is empty or
// holds a blank, tab or '"' is written as TypedWordText writes it, up to a
// word of markup or the body of a write, which are joined as they are; so
// "rm" with the word "x.md backup" is the line rm "x.md backup".
std::string JoinCommandLine(const std::vector<std::string>& words);

// The words are "shutdown" or "stop" alone: the resident of the port is to
// stop (StopResidentOfPort), nothing is forwarded.
bool IsStopWord(const std::vector<std::string>& words);

// Which resident, if any, a command line asks this process to become.
enum class ServerRoad {
  kNone,         // an ordinary command line
  kBoot,         // "boot": started by a client, no browser
  kBootGui,      // "boot gui": the same, then the browser on the UI
  kGuiWord,      // "gui", "up", "serve", "workstation"
  kServerWords,  // a line holding "gui:start" or "orchestration:start"
  kVcStart,      // a line holding "vc:start" and none of the above
};

ServerRoad ClassifyServerLine(const std::string& line);

// Whether the road brings the enrolled directories back (the version-control
// start-up thread): "boot", "boot gui", the gui words and every line holding
// "vc:start"; not a line whose server words are only "gui:start" or
// "orchestration:start".
bool StartsVersionControl(ServerRoad road, const std::string& line);

// The address of the resident's workstation page, "http://127.0.0.1:<port>/ui/".
std::string UiAddress(std::uint32_t port);
// The terminal page of the UI: UiAddress(port) + "term.html".
std::string TerminalAddress(std::uint32_t port);
