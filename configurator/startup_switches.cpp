#include "configurator/startup_switches.h"

#include "configurator/autostart.h"
#include "configurator/claude_cli.h"
#include "configurator/claude_paths.h"
#include "configurator/config_file_write.h"
#include "platform/files.h"
#include "support/paths.h"
#include "support/shared_file.h"

namespace {

// What a shell gives for a program it cannot find.
constexpr std::uint32_t kNotFoundExit = 127;

std::string McpFailure(const char* action, std::uint32_t code) {
  return std::string("claude mcp ") + action + " FAILED (exit " + std::to_string(code) +
         ") \xe2\x80\x94 nothing changed. Is the `claude` CLI on PATH?";
}

std::uint32_t ExitOf(const ClaudeRun& run) { return !run.found ? kNotFoundExit : run.ran ? run.exitCode : 1; }

}  // namespace

std::string SetAutostart(bool on, bool gui) {
  const std::string path = AutostartEntryPath();
  if (!on) {
    const platform::Status removed = platform::RemoveFile(path);
    if (removed.ok() || platform::Lstat(path).kind == platform::FileKind::None) return "";
    return "unlink(" + path + ") FAILED (" + removed.Reason() + ") \xe2\x80\x94 nothing changed.";
  }
  const ConfigWrite write = WriteTextFile(path, AutostartEntryText(FrontDoorPath(), FrontDoorOptions(), gui));
  if (write.ok) return "";
  return "write(" + path + ") FAILED (" + write.reason + ") \xe2\x80\x94 autostart entry blocked? Nothing changed.";
}

std::string SetMcpRegistration(bool on) {
  // The probe, remove and add are one change of .claude.json: two processes
  // interleaving them would remove each other's fresh registration.
  const SharedFileLock lock(ClaudeUserJsonPath());
  if (!lock.ok()) return lock.Refusal();
  const McpRegistration probe = ReadMcpRegistration();
  const char* action = on ? "add" : "remove";
  if (probe.state == McpRegistration::State::kNoClaude) return McpFailure(action, kNotFoundExit);
  if (probe.state == McpRegistration::State::kUnreadable)
    return std::string("claude mcp ") + action + " FAILED (" + probe.reason + ") \xe2\x80\x94 nothing changed.";
  const bool registered = probe.state != McpRegistration::State::kAbsent;
  const std::string program = FrontDoorPath();
  if (on && RegistrationIsCurrent(probe, program)) return "";
  if (!on && !registered) return "";
  if (registered) {
    const ClaudeRun removed = RunClaude({"mcp", "remove", "--scope", "user", kMcpServerName});
    if (ExitOf(removed) != 0) return McpFailure("remove", ExitOf(removed));
    if (!on) return "";
  }
  const ClaudeRun added = AddMcpRegistration();
  return ExitOf(added) == 0 ? "" : McpFailure("add", ExitOf(added));
}
