#include "scanner/tool_scan.h"

#include "chat/direct_messages.h"
#include "chat/presence.h"
#include "platform/process.h"
#include "scanner/scan_work.h"
#include "scanner/scanner_dm.h"
#include "scanner/security_report.h"
#include "support/paths.h"
#include "support/utf8.h"

namespace {

constexpr const char* kToolDash = " \xe2\x80\x94 ";
// The output lines the report keeps: a full scan may print many.
constexpr std::size_t kReportOutputBytes = 1 << 20;

bool NeedsQuotes(const std::string& argument) {
  return argument.empty() || argument.find_first_of(" \t\"\\") != std::string::npos;
}

}  // namespace

std::vector<std::string> ClamscanArguments(const std::string& program, bool full, const std::string& database,
                                           const std::string& home) {
  std::vector<std::string> argv{program, "-r", "-i"};
  if (!database.empty()) {
    argv.push_back("-d");
    argv.push_back(database);
  }
  if (full) {
    argv.push_back("--exclude-dir=^/(proc|sys|dev|run)(/|$)");
    argv.push_back("/");
  } else {
    argv.push_back(home);
  }
  return argv;
}

std::vector<std::string> NmapArguments(const std::string& program, const std::string& target) {
  std::vector<std::string> argv{program, "-F", "-T4", "--host-timeout", "30s"};
  if (target.find(':') != std::string::npos) argv.push_back("-6");  // nmap takes IPv6 only when told
  argv.push_back(target);
  return argv;
}

std::string CommandLineText(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& argument : argv) {
    if (!text.empty()) text += ' ';
    if (!NeedsQuotes(argument)) {
      text += argument;
      continue;
    }
    text += '"';
    for (char c : argument) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text;
}

std::string ExitMeaning(const std::string& program, std::uint32_t code) {
  if (code == 0) return std::string();
  if (code > 128 && code < 128 + 65) return "ended by signal " + std::to_string(code - 128);
  const std::string name = BaseName(program);
  if (name == "clamscan") {
    if (code == 1) return "virus(es) found";
    if (code == 2) return "error(s) occurred";
  }
  if (name == "nmap" && code == 1) return "nmap reported an error";
  return std::string();
}

void OutputLines::Feed(const char* data, std::size_t size, const Sink& sink) {
  pending_.append(data, size);
  std::size_t start = 0;
  for (;;) {
    const std::size_t newline = pending_.find('\n', start);
    if (newline == std::string::npos) break;
    std::size_t end = newline;
    while (end > start && (pending_[end - 1] == '\r' || pending_[end - 1] == ' ' || pending_[end - 1] == '\t')) --end;
    if (end > start) sink(pending_.substr(start, end - start));
    start = newline + 1;
  }
  pending_.erase(0, start);
  while (pending_.size() > kLongestLine) {
    std::string line = pending_.substr(0, kLongestLine + 4);
    TruncateUtf8(line, kLongestLine);
    pending_.erase(0, line.size());
    sink(line);
  }
}

void OutputLines::Finish(const Sink& sink) {
  if (!pending_.empty()) sink(pending_);
  pending_.clear();
}

void ToolScanThread(const ToolScanCommand& command, const std::string& overseer) {
  ScanBusyRelease release;
  const std::string& label = command.label;
  const std::string tag = "[" + label + "] ";
  const std::string commandLine = CommandLineText(command.argv);
  std::string start = tag + "starting: " + commandLine;
  if (!overseer.empty()) start += "  (overseer: " + overseer + ")";
  PostSystemMessage(start);
  ScannerDm(overseer, "you are overseeing the [" + label + "] scan" + kToolDash + "starting: " + commandLine);
  BroadcastScanLine(label, ">>> " + commandLine);
  std::string report = start + "\n";

  int lines = 0;
  std::size_t keptBytes = 0;
  int notKept = 0;
  OutputLines splitter;
  const OutputLines::Sink forward = [&](const std::string& line) {
    BroadcastScanLine(label, line);
    ++lines;
    if (keptBytes + line.size() <= kReportOutputBytes) {
      report += line + "\n";
      keptBytes += line.size() + 1;
    } else {
      ++notKept;
    }
  };
  platform::StreamedRunSettings settings;
  settings.environment = {"LC_ALL=C.UTF-8"};
  settings.cancel = &ScanEndWanted;
  const platform::CapturedRun run = platform::RunAndStream(
      command.argv, settings, [&](const char* data, std::size_t size) { splitter.Feed(data, size, forward); });
  if (run.pipeFailed) {
    const std::string failed = tag + "FAILED" + kToolDash + "could not create output pipe";
    PostSystemMessage(failed);
    WriteSecurityReport(report + failed + "\n");
    return;
  }
  if (run.launchFailed) {
    const std::string failed = tag + "FAILED to launch (err " + std::to_string(run.error) + ")" + kToolDash +
                               "is the tool installed at the expected path?";
    PostSystemMessage(failed);
    WriteSecurityReport(report + failed + "\n");
    return;
  }
  splitter.Finish(forward);
  if (notKept > 0) report += "... (" + std::to_string(notKept) + " more line(s) of output not kept here)\n";
  if (run.cancelled) {
    const std::string ended = tag + "cancelled" + kToolDash + "the scan was ended, " + std::to_string(lines) +
                              " line(s) of output";
    BroadcastScanLine(label, "<<< " + ended);
    PostSystemMessage(ended);
    ScannerDm(overseer, ended);
    WriteSecurityReport(report + ended + "\n");
    return;
  }
  const std::string done = "<<< done (exit " + std::to_string(run.exitCode) + ")";
  BroadcastScanLine(label, done);
  const std::string meaning = ExitMeaning(command.argv.front(), run.exitCode);
  const std::string summary = tag + "complete" + kToolDash + "exit " + std::to_string(run.exitCode) +
                              (meaning.empty() ? "" : " (" + meaning + ")") + ", " + std::to_string(lines) +
                              " line(s) of output";
  PostSystemMessage(summary);
  ScannerDm(overseer, summary);
  WriteSecurityReport(report + done + "\n" + summary + "\n");
}
