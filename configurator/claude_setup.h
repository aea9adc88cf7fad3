// The Claude Code setup in one idempotent pass, and the two tool words that
// prepare a machine for it. The five steps run in a fixed order: the
// shipped skills, the managed block of the global CLAUDE.md, the MCP
// registration, login autostart and the session-start hook. Every file a
// step changes is first copied into one backup set, journaled
// "claude-setup"; a pass that changes nothing leaves no set.
#pragma once

// The version of Claude Code that env-setup names and the tests run.
inline constexpr const char kClaudeCodePin[] = "2.1.346";

// Who reads the report of a setup pass.
enum class SetupReport {
  kNone,      // a caller that runs it on the way (spawn claude)
  kLog,       // the resident's log: the summary line and hints on standard error
  kAttended,  // mw claude-setup: a line per step as it ends, then the summary
              // and hints, on standard output, each line flushed as written
};

// apply false: the check the resident makes when it starts on the default
// port; it writes nothing and reports "out of date" where a step would
// change something. Returns 1 when a step failed ("FAILED (<reason>)"),
// else 0.
int RunClaudeSetup(SetupReport report, bool apply = true);

// "[env-check] python:.. node:.. claude:.. => ready|incomplete" on
// standard error; 0 when python (python3 or python), node and claude are
// all on PATH, else 1.
int RunEnvCheck();

// Writes hooks/env_setup.sh (through a backup set journaled "env-setup")
// and runs it: it installs nothing, prints the command for each missing
// prerequisite, runs this program's claude-setup and prints the result.
// Its exit status, or 1 when it could not be written or run.
int RunEnvSetup();
