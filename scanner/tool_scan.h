// Scans run by outside programs: ClamAV's clamscan (where the design has
// Windows Defender, so its labels stay "defender" and "defender-full") and
// nmap. The program runs from an argv (no shell), standard input on
// /dev/null, its output on one pipe, in a process group of its own with
// LC_ALL=C.UTF-8, for as long as it runs; the resident's end ends it with
// its other programs. Every output line goes out as a scan event as it
// arrives; the start and the result go to the chat and to the overseer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A scanning program's run as the routes build it.
struct ToolScanCommand {
  std::string label;              // "defender", "defender-full", "nmap"
  std::vector<std::string> argv;  // the program's absolute path first
};

// clamscan's arguments: -r -i, "-d <database>" when one is set, then the
// home folder for a quick scan, or "/" without /proc, /sys, /dev and /run
// for a full one.
std::vector<std::string> ClamscanArguments(const std::string& program, bool full, const std::string& database,
                                           const std::string& home);

// nmap's arguments: -F -T4 --host-timeout 30s [-6 for an IPv6 target] <target>.
std::vector<std::string> NmapArguments(const std::string& program, const std::string& target);

// The argv as one line to show: arguments joined by blanks, an argument
// holding a blank, a quote or a backslash, or an empty one, in double
// quotes with quote and backslash escaped.
std::string CommandLineText(const std::vector<std::string>& argv);

// What a non-zero exit code of the program means, "" when nothing is known
// (clamscan: 1 found, 2 error; nmap: 1 error; any: 128 + n a signal).
std::string ExitMeaning(const std::string& program, std::uint32_t code);

// Cuts a program's output into lines as it arrives: each LF ends a line,
// which loses its trailing CR, blanks and TABs and is dropped when nothing
// is left. A line longer than kLongestLine without an LF is cut there (on a
// character boundary). Finish hands over what is left without a final LF,
// unchanged.
class OutputLines {
 public:
  static constexpr std::size_t kLongestLine = 65536;
  using Sink = std::function<void(const std::string& line)>;

  void Feed(const char* data, std::size_t size, const Sink& sink);
  void Finish(const Sink& sink);

 private:
  std::string pending_;
};

// The thread body of a tool scan with its overseer ("" for none); clears
// ScanBusy on every way out.
void ToolScanThread(const ToolScanCommand& command, const std::string& overseer);
