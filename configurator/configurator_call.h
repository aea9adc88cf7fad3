// What every configurator verb shares: the call it works on (the verb,
// its parsed arguments, colour and apply flags), the colour roles, the
// preview note, the repair child, the cross-process configuration lock and
// the project folder. Nothing here keeps state between calls.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "configurator/config_file_write.h"
#include "platform/named_lock.h"
#include "support/args.h"

class Console;

// The colour kinds the family paints with, by role.
enum class Role : unsigned {
  kHeading = 0,
  kSuccess = 1,
  kFailure = 2,
  kWarning = 3,
  kDim = 4,
  kChange = 5,
  kAddition = 6,
  kRemoval = 7,
  kNote = 8,
  kBanner = 9,
  kProtected = 10,
};

struct ConfiguratorCall {
  ConfiguratorCall(Console& console, const std::string& verb, const std::string& args);

  Console& console;
  ConfigWriteScope writes;  // the verb's file writes keep a project's unrecorded bytes first
  std::string verb;  // trimmed, A-Z lower-cased
  ParsedArgs args;
  bool color = false;
  bool apply = false;  // "--apply" present, whatever its value

  std::string Paint(Role role, const std::string& text) const;
  // The positional word at index, or "".
  std::string Word(std::size_t index) const;
  bool Has(const std::string& option) const;
  // The preview note for "--apply".
  std::string PreviewNote() const;
};

// "ERROR: " + message.
std::string ErrorPrefix(const std::string& message);

// "→ preview only. " + hint + " to commit." in the note role.
std::string AppendPreviewNote(bool color, const std::string& hint);

// Whether the lower-cased option is present, with any value.
bool HasOption(const ParsedArgs& parsed, const std::string& name);

// Whether the identity running the command may commit configuration
// changes: the person's console, the command line (cli) and mcp. Every door
// that takes a name from outside refuses these reserved names.
bool MayCommitConfiguration(const Console& console);

// The refusal of a committing form for any other identity; verb is the
// family's ("claude.md.set").
std::string CommitRefusal(const std::string& verb);

// Runs argv (no shell) with a time limit and returns what it wrote on its
// standard output and error; "" when it could not start.
std::string CaptureCommandOutput(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The repair child: this program's front door with "--conf <data root>
// claude-setup"; its report (the summary and hints, without the line per
// step), trimmed.
std::string RunSetupChild();

// The configuration lock shared by every process of the user, tried for up
// to ten seconds while another process holds it; while another line of
// this process holds it (its verb may be waiting for the setup child, with
// the interpreter let go), for as long as that line keeps it, as the
// interpreter would have queued the two. A guarded verb runs only while it
// is held: when another process kept it past the wait, or it cannot be had
// at all (a lock folder or file that is not this account's alone), the
// verb does nothing and answers ErrorPrefix(Refusal()).
class ClaudeConfigLock {
 public:
  ClaudeConfigLock();
  ~ClaudeConfigLock();
  ClaudeConfigLock(const ClaudeConfigLock&) = delete;
  ClaudeConfigLock& operator=(const ClaudeConfigLock&) = delete;
  bool Held() const { return lock_.Held(); }
  // Why not held: the wait that ran out, or the lock's own reason.
  const std::string& Refusal() const { return refusal_; }

 private:
  platform::FileLock lock_;
  std::string refusal_;
};

// The caller's folder (CallerContext::Cwd), else this process's, as
// obtained; and the project CLAUDE.md inside it.
std::string ProjectFolder();
std::string ProjectClaudeMdPath();

// The loadout list: trimmed lines of claude-loadout.cfg, empty and "#"
// lines dropped; empty when the file is missing.
std::vector<std::string> ReadLoadoutList();

// The text of a list file: every entry followed by LF.
std::string ListFileText(const std::vector<std::string>& entries);
