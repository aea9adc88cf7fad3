// The world of one setup test: a HOME of its own, and a PATH of one folder
// that holds exactly the programs the test grants: /bin/sh and a few tools,
// python3 when asked, and a stand-in "claude" that logs its argv, keeps the
// MCP registration in a state file, fails "mcp add" when told to or when a
// registration exists (of two adds at once, one wins), waits in "mcp get"
// while a FIFO named gate is there and nothing was written, and lets its
// next "mcp get" miss the registration while a file named miss-once is there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "../platform/temp_folder.h"
#include "claude_home.h"
#include "run_program.h"

namespace configurator_testing {

// The stand-in's registration record mimics what Claude Code prints.
inline const char kStandInClaude[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$*" >>"$dir/argv.log"
printf 'cwd=%s in_process=%s\n' "$PWD" "$MW_MCP_IN_PROCESS" >>"$dir/env.log"
case "$1 $2" in
  "mcp get")
    # A test holds the run here until it writes a line into the gate.
    if [ -p "$dir/gate" ]; then read -r go <"$dir/gate"; fi
    # As when another process registers just after this probe.
    if [ -f "$dir/miss-once" ]; then rm -f "$dir/miss-once"; echo "No MCP server found with name: $3" >&2; exit 1; fi
    if [ -f "$dir/state" ]; then cat "$dir/state"; exit 0; fi
    echo "No MCP server found with name: $3" >&2; exit 1 ;;
  "mcp remove") rm -f "$dir/state"; exit 0 ;;
  "mcp add")
    if [ -f "$dir/fail-add" ]; then echo "add refused" >&2; exit 3; fi
    name=$5 program=$7; shift 7
    printf '%s:\n  Scope: User config\n  Status: Connected\n  Type: stdio\n  Command: %s\n  Args: %s\n' "$name" "$program" "$*" >"$dir/state.$$"
    # A link is made whole or not at all: a probe never reads half a record.
    if ! ln "$dir/state.$$" "$dir/state" 2>/dev/null; then
      rm -f "$dir/state.$$"; echo "MCP server $name already exists in user config" >&2; exit 1
    fi
    rm -f "$dir/state.$$"; exit 0 ;;
esac
exit 0
)sh";

class SetupWorld {
 public:
  explicit SetupWorld(bool python = true, bool claude = true) {
    for (const char* name : {"home", "tools", "work", "run"}) std::filesystem::create_directories(tmp_ / name);
    for (const char* tool : {"sh", "dirname", "cat", "rm", "bash", "mkdir", "mv", "ln"}) Grant(tool);
    if (python) GrantPython();
    if (claude) {
      WriteFile(tools() + "/claude", kStandInClaude);
      std::filesystem::permissions(tools() + "/claude", std::filesystem::perms(0755));
    }
  }

  // A link in the tools folder to the machine's program of that name.
  void Grant(const std::string& tool) {
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
      if (std::filesystem::exists(std::string(folder) + tool) && !std::filesystem::exists(tools() + "/" + tool)) {
        std::filesystem::create_symlink(std::string(folder) + tool, tools() + "/" + tool);
        return;
      }
    }
  }
  void GrantPython() {
    std::filesystem::create_symlink(MachinePython(), tools() + "/python3");
  }
  static std::string MachinePython() {
    if (std::filesystem::exists("/usr/bin/python3")) return "/usr/bin/python3";
    return std::filesystem::canonical("/proc/self/exe").string();  // never reached on Debian
  }

  std::string home() const { return tmp_ / "home"; }
  std::string claude() const { return home() + "/.claude"; }
  std::string tools() const { return tmp_ / "tools"; }
  std::string root() const { return tmp_.path(); }
  std::string dataRoot() const { return home() + "/.local/share/Marrowin"; }

  Environment Env() const {
    Environment env = {{"HOME", home()}, {"PATH", tools()}, {"XDG_RUNTIME_DIR", tmp_ / "run"}, {"LANG", "C.UTF-8"}};
    for (const auto& [name, value] : extra_) env[name] = value;
    return env;
  }
  void Set(const std::string& name, const std::string& value) { extra_[name] = value; }

  ProgramRun Mw(const std::vector<std::string>& words, const std::string& program = MW_BINARY) const {
    std::vector<std::string> args = {program};
    args.insert(args.end(), words.begin(), words.end());
    return RunProgram(args, Env(), tmp_ / "work");
  }

  std::vector<std::string> ArgvLog() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(tools() + "/argv.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  testing_files::TempFolder tmp_;
  Environment extra_;
};

// The summary line of a claude-setup run.
inline std::string ReportLine(const std::string& err) {
  const std::size_t at = err.find("[claude-setup] skills: ");
  if (at == std::string::npos) return "";
  return err.substr(at, err.find('\n', at) - at);
}

}  // namespace configurator_testing
