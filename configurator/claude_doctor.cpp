// claude.doctor: one screen of checks over everything the configurator
// manages, each with the command that fixes it; "--fix" then runs the
// repair child once. Read-only otherwise.
#include <algorithm>

#include "configurator/claude_cli.h"
#include "configurator/claude_paths.h"
#include "configurator/claude_probes.h"
#include "configurator/claude_setup.h"
#include "configurator/claude_verbs.h"
#include "configurator/config_file_write.h"
#include "configurator/configurator_call.h"
#include "configurator/hook_files.h"
#include "configurator/managed_block.h"
#include "configurator/prefs.h"
#include "configurator/program_search.h"
#include "configurator/skill_order.h"
#include "platform/files.h"
#include "support/json.h"
#include "support/reply_facts.h"
#include "support/text.h"
#include "support/time.h"

namespace {

constexpr std::size_t kLabelWidth = 16;
constexpr std::size_t kRuleWidth = 56;

enum class Status { kOk = 1, kFailure = 2, kWarning = 3 };

class Screen {
 public:
  explicit Screen(const ConfiguratorCall& call) : call_(call) {}

  // DoctorLine: one check, and its fix when it is not green.
  void Line(Status status, const std::string& label, const std::string& detail, const std::string& hint = "") {
    static const char* const kGlyph[] = {"", "\xe2\x9c\x93", "\xe2\x9c\x97", "!"};
    ++counts_[static_cast<int>(status)];
    const std::size_t pad = label.size() >= kLabelWidth ? 1 : kLabelWidth - label.size();
    // Appended piece by piece: chains of temporaries trip a false
    // -Wrestrict of GCC 12.
    text_ += ' ';
    text_ += call_.Paint(static_cast<Role>(status), kGlyph[static_cast<int>(status)]);
    text_ += ' ';
    text_ += label + std::string(pad, ' ') + detail + "\n";
    if (status == Status::kFailure) failed_ += "  " + label + ": " + detail + "\n";
    if (status != Status::kOk && !hint.empty()) {
      text_ += std::string(19, ' ') + call_.Paint(Role::kDim, "\xe2\x86\x92 fix: " + hint) + "\n";
      ++fixes_;
    }
  }

  void Rule(const std::string& title) {
    std::string rule = "\xe2\x94\x80\xe2\x94\x80 " + title + " ";
    const std::size_t shown = 3 + title.size() + 1;
    for (std::size_t i = shown; i < kRuleWidth; ++i) rule += "\xe2\x94\x80";
    text_ += call_.Paint(Role::kHeading, rule) + "\n";
  }

  void Raw(const std::string& text) { text_ += text; }
  int Count(Status status) const { return counts_[static_cast<int>(status)]; }
  // Checks that are not green and name a command that clears them.
  int Fixes() const { return fixes_; }
  const std::string& Text() const { return text_; }
  // "  <label>: <detail>" of each failing check, a line each.
  const std::string& FailedLines() const { return failed_; }

 private:
  const ConfiguratorCall& call_;
  std::string text_;
  std::string failed_;
  int counts_[4] = {0, 0, 0, 0};
  int fixes_ = 0;
};

// The resident the doctor was asked through, else the default port's. A
// port held by another program gets no fix: nothing this program can run
// frees it.
void CheckResident(Screen& screen) {
  const std::uint16_t port = ResidentPortToProbe();
  const std::string at = ":" + std::to_string(port);
  const ResidentHealth health = ProbeResidentHealth(port);
  if (health.isOurs) {
    screen.Line(Status::kOk, "resident",
                at + " answers /health \xe2\x80\x94 Marrowin " + (health.version.empty() ? "(ours)" : health.version));
  } else if (health.answers) {
    screen.Line(Status::kFailure, "resident", at + " answered but is NOT Marrowin (another program holds the port)");
  } else {
    screen.Line(Status::kWarning, "resident", at + " not answering (a residentless doctor still runs)",
                FrontDoorCommandText("boot"));
  }
}

// The registration must start this resident's bridge: a command that runs,
// and this resident's port and data root. A check no command can clear (a
// .claude.json that is not JSON) says what to mend and offers no fix.
void CheckMcp(Screen& screen) {
  const McpRegistration registration = ReadMcpRegistration();
  using State = McpRegistration::State;
  const std::string setupCommand = FrontDoorCommandText("claude-setup");
  switch (registration.state) {
    case State::kNoClaude:
      screen.Line(Status::kFailure, "mcp registry", "Marrowin not registered as an MCP server (claude CLI not found)");
      return;
    case State::kUnreadable:
      screen.Line(Status::kFailure, "mcp registry", registration.reason);
      return;
    case State::kAbsent:
      screen.Line(Status::kFailure, "mcp registry", "Marrowin not registered as an MCP server", FrontDoorCommandText("claude.doctor --fix"));
      return;
    case State::kOtherKind:
      screen.Line(Status::kFailure, "mcp registry", "Marrowin " + registration.reason, FrontDoorCommandText("claude.doctor --fix"));
      return;
    case State::kElsewhere:
      screen.Line(Status::kFailure, "mcp registry",
                  "registered for another resident \xe2\x80\x94 " + registration.reason +
                      " (mcp__Marrowin__* would reach that one)",
                  FrontDoorCommandText("claude.doctor --fix"));
      break;
    case State::kOurs:
      screen.Line(Status::kOk, "mcp registry",
                  "claude mcp get Marrowin \xe2\x86\x92 stdio \xc2\xb7 " + registration.args);
      break;
  }
  const std::string& path = registration.command;
  if (path.empty()) {
    screen.Line(Status::kFailure, "mcp command", "registered, but its command path couldn't be read from `claude mcp get`",
                setupCommand);
  } else if (platform::Stat(path).kind != platform::FileKind::File) {
    screen.Line(Status::kFailure, "mcp command",
                "registered command is MISSING \xe2\x80\x94 mcp__Marrowin__* will NOT load next session (" + path + ")",
                setupCommand);
  } else if (const std::string version = ProgramVersionLine(path); version.empty()) {
    // Any copy of this program will do, wherever it lives (a build folder
    // included): what matters is that Claude Code can start it. The setup
    // registers the installed front door, so when that is the one failing
    // the setup has nothing to change.
    if (path == FrontDoorPath()) {
      screen.Line(Status::kFailure, "mcp command",
                  "the installed program fails its --version \xe2\x80\x94 mcp__Marrowin__* will NOT load next session (" +
                      path + ")");
    } else {
      screen.Line(Status::kFailure, "mcp command",
                  "registered command does not answer as Marrowin \xe2\x80\x94 mcp__Marrowin__* will NOT load next "
                  "session (" + path + ")",
                  setupCommand);
    }
  } else {
    screen.Line(Status::kOk, "mcp command", "stable binary (" + path + ") \xc2\xb7 " + version);
  }
}

void CheckHook(Screen& screen) {
  const HookDetection hook = DetectHook();
  const int groups = hook.groups;
  const std::string mode = hook.mode.empty() ? "python" : hook.mode;
  if (hook.unmergeable) {
    // The setup leaves such a file alone, so no command can be the fix.
    screen.Line(Status::kFailure, "hook",
                "settings.json cannot be merged \xe2\x80\x94 mend it by hand, then " + FrontDoorCommandText("claude-setup"));
  } else if (groups == 0) {
    screen.Line(Status::kFailure, "hook", "no SessionStart hook \xe2\x80\x94 skills will NOT auto-load",
                FrontDoorCommandText("claude.init.install --apply"));
  } else if (groups == 1) {
    screen.Line(Status::kOk, "hook", "SessionStart present (1 group \xc2\xb7 mode " + mode + ")");
  } else {
    screen.Line(Status::kFailure, "hook", std::to_string(groups) + " SessionStart groups \xe2\x80\x94 DOUBLE skill injection",
                FrontDoorCommandText("claude.init.heal --apply"));
  }
  // Python is part of a Linux system; the hook is stranded only when it is
  // missing. The mw ladder needs none.
  if (mode != "python") {
    screen.Line(Status::kOk, "interpreter", "mw-native ladder (python-independent)");
  } else if (const std::string python = FindPython(); !python.empty()) {
    screen.Line(Status::kOk, "interpreter", "hook rides python (" + python + ") \xe2\x80\x94 " + FrontDoorCommandText("claude.init.harden --apply") +
                                               " makes it python-free");
  } else {
    screen.Line(Status::kFailure, "interpreter", "python NOT found \xe2\x80\x94 hook is stranded", FrontDoorCommandText("claude.init.harden --apply"));
  }
}

void CheckEvidence(Screen& screen, const std::vector<std::string>& enabled) {
  std::string record;
  ReadRegularFile(LastLoadJsonPath(), record);
  const int count = JsonFindInt(record, "count", -1);
  const std::string ts = JsonFindString(record, "ts");
  const int n = static_cast<int>(enabled.size());
  const bool fresh = !ts.empty() && ts.substr(0, 10) == LocalDateString();
  if (count < 0) {
    screen.Line(Status::kOk, "evidence", "no session has booted yet \xe2\x80\x94 writes on next session start");
  } else if (fresh && count != n) {
    screen.Line(Status::kWarning, "evidence",
                "last boot loaded " + std::to_string(count) + " of " + std::to_string(n) +
                    " enabled \xe2\x80\x94 a skill failed to load; restart your Claude Code session");
  } else {
    screen.Line(Status::kOk, "evidence",
                "last_load.json " + ts + " \xe2\x80\x94 " + std::to_string(count) + "/" + std::to_string(n) + " skills" +
                    (fresh ? "" : " (from last boot; refreshes next session)"));
  }
}

// The bands pin firewall first and persistent-bot-loader last whatever the
// order list says, so the order is off only when firewall is not enabled:
// the fix turns it back on, or mirrors it again when it is gone.
void CheckOrder(Screen& screen, const std::vector<std::string>& enabled, const std::vector<SkillDirEntry>& skills) {
  const bool pinnedLast = std::find(enabled.begin(), enabled.end(), "persistent-bot-loader") == enabled.end() ||
                          enabled.back() == "persistent-bot-loader";
  if (!enabled.empty() && enabled.front() == "firewall" && pinnedLast) {
    screen.Line(Status::kOk, "order", "firewall first \xc2\xb7 persistent-bot-loader last");
    return;
  }
  const bool firewallOff = std::any_of(skills.begin(), skills.end(), [](const SkillDirEntry& entry) {
    return entry.name == "firewall" && entry.offMarker;
  });
  screen.Line(Status::kWarning, "order", "load order not canonical",
              FrontDoorCommandText(firewallOff ? "claude.skills.enable firewall --apply" : "claude.skills.sync --apply"));
}

// The loadout and a project's CLAUDE.md are the user's choices: left
// unset, nothing is wrong, and the line only says how to add them.
void CheckKnowledgePool(Screen& screen) {
  const std::string pool = FieldGuideContextName();
  const std::vector<std::string> loadout = ReadLoadoutList();
  const std::string add = FrontDoorCommandText("claude.loadout.add " + pool + " --apply");
  if (std::find(loadout.begin(), loadout.end(), pool) != loadout.end()) {
    screen.Line(Status::kOk, "knowledge pool", pool + " in default loadout \xe2\x80\x94 every agent boots with the field guide");
  } else if (platform::Lstat(ClaudeLoadoutCfgPath()).kind == platform::FileKind::None) {
    screen.Line(Status::kOk, "knowledge pool", "no context loadout set (optional \xc2\xb7 " + add + ")");
  } else {
    screen.Line(Status::kWarning, "knowledge pool",
                pool + " NOT in the context loadout \xe2\x80\x94 new agents won't get the Marrowin field guide (opt-out is "
                       "fine if deliberate)",
                add);
  }
}

void CheckClaudeMds(Screen& screen) {
  std::string text;
  if (!ReadRegularFile(GlobalClaudeMdPath(), text)) {
    screen.Line(Status::kFailure, "global CLAUDE.md", "missing", FrontDoorCommandText("claude-setup"));
  } else {
    // The setup's block writer adds a missing block and folds duplicates,
    // except where a heading of the user's stands between markers: its fix
    // is offered only when what it would write holds exactly one block.
    const ManagedBlockParts parts = FindManagedBlock(text);
    const std::uint32_t blocks = parts.endMarkerCount;
    const ManagedBlockParts merged = FindManagedBlock(MergeManagedBlock(text));
    const bool setupMends = merged.found && merged.endMarkerCount == 1;
    if (parts.found && blocks == 1) {
      screen.Line(Status::kOk, "global CLAUDE.md",
                  "managed block ok (1 pair) \xc2\xb7 " + std::to_string(StripManagedBlock(text).size()) + " B user content");
    } else if (!setupMends) {
      screen.Line(Status::kFailure, "global CLAUDE.md",
                  (parts.found ? std::to_string(blocks) + " managed blocks (dupes) with a heading of yours between them "
                                                           "\xe2\x80\x94 remove all but one by hand"
                               : std::string("Marrowin markers out of order with a heading of yours between them "
                                             "\xe2\x80\x94 join them into one block by hand")) +
                      " (" + FrontDoorCommandText("claude.md.get global") + ")");
    } else if (!parts.found) {
      screen.Line(Status::kWarning, "global CLAUDE.md", "no Marrowin managed block", FrontDoorCommandText("claude-setup"));
    } else {
      screen.Line(Status::kFailure, "global CLAUDE.md", std::to_string(blocks) + " managed blocks (dupes)", FrontDoorCommandText("claude-setup"));
    }
  }
  const std::string folder = ProjectFolder();
  if (platform::Stat(ProjectClaudeMdPath()).kind == platform::FileKind::File) {
    screen.Line(Status::kOk, "project CLAUDE.md", "present (" + folder + ")");
  } else {
    screen.Line(Status::kOk, "project CLAUDE.md", "none in " + folder + " (optional \xc2\xb7 " + FrontDoorCommandText("claude.gen claudemd --apply") + ")");
  }
}

void CheckSkills(Screen& screen, const std::vector<SkillDirEntry>& skills) {
  int enabled = 0, shipped = 0, user = 0, disabled = 0;
  for (const SkillDirEntry& entry : skills) {
    enabled += entry.enabled ? 1 : 0;
    (entry.shipped ? shipped : user) += 1;
    disabled += entry.offMarker ? 1 : 0;
  }
  screen.Line(enabled >= 1 ? Status::kOk : Status::kWarning, "skills",
              std::to_string(enabled) + " enabled (" + std::to_string(shipped) + " shipped + " + std::to_string(user) +
                  " user) \xc2\xb7 " + std::to_string(disabled) + " disabled");
}

// The fix names what installs the missing programs (the commands env-setup
// prints; this program installs nothing itself).
void CheckPrereqs(Screen& screen) {
  const bool python = DetectPython(), node = LocateExecutable("node"), claude = LocateExecutable("claude");
  auto mark = [](bool found) { return found ? "\xe2\x9c\x93" : "\xe2\x9c\x97"; };
  const std::string detail = std::string("python ") + mark(python) + "  node " + mark(node) + "  claude " + mark(claude);
  std::vector<std::string> installs;
  if (!python) installs.push_back("sudo apt-get install python3");
  if (!node) installs.push_back("sudo apt-get install nodejs npm");
  if (!claude) installs.push_back(std::string("npm i -g @anthropic-ai/claude-code@") + kClaudeCodePin);
  if (installs.empty()) {
    screen.Line(Status::kOk, "prereqs", detail);
  } else {
    screen.Line(Status::kWarning, "prereqs", detail, JoinStrings(installs, " ; "));
  }
}

// Every check, in the order of the screen.
void RunChecks(Screen& screen) {
  screen.Rule("ENGINE");
  CheckResident(screen);
  CheckMcp(screen);
  screen.Rule("SESSION BOOT");
  CheckHook(screen);
  const std::vector<std::string> enabled = ListEnabledSkillsInOrder();
  const std::vector<SkillDirEntry> skills = ScanSkillDirs();
  CheckEvidence(screen, enabled);
  CheckOrder(screen, enabled, skills);
  CheckKnowledgePool(screen);
  screen.Rule("SURFACES");
  CheckClaudeMds(screen);
  CheckSkills(screen, skills);
  CheckPrereqs(screen);
}

}  // namespace

std::string ClaudeDoctor(ConfiguratorCall& call) {
  const bool fix = call.Has("fix");
  Screen screen(call);
  screen.Raw(call.Paint(Role::kBanner, "MARROWIN // CLAUDE CONFIGURATOR \xe2\x94\x80 system check") + "   " +
             call.Paint(Role::kNote, LocalDateTimeString()) + "\n");
  RunChecks(screen);

  std::string summary;
  for (std::size_t i = 0; i < kRuleWidth + 1; ++i) summary += "\xe2\x94\x80";
  std::string out = screen.Text() + call.Paint(Role::kHeading, summary) + "  " +
                    call.Paint(Role::kSuccess, std::to_string(screen.Count(Status::kOk)) + " \xe2\x9c\x93") + "  ";
  const int warnings = screen.Count(Status::kWarning), failures = screen.Count(Status::kFailure);
  if (warnings > 0) out += call.Paint(Role::kWarning, std::to_string(warnings) + " !");
  if (failures > 0) out += "  " + call.Paint(Role::kFailure, std::to_string(failures) + " \xe2\x9c\x97");
  out += "\n";
  int failedAfterFix = 0;
  if (fix) {
    out += call.Paint(Role::kSuccess, "applied green-safe fixes (claude-setup):") + "\n" +
           call.Paint(Role::kNote, RunSetupChild()) + "\n";
    // The answer is what the checks find once the fixes have run: a fix
    // that could not take (a read-only file, a read-only home) leaves its
    // check failing, and the doctor says so.
    Screen after(call);
    RunChecks(after);
    failedAfterFix = after.Count(Status::kFailure);
    if (failedAfterFix > 0) {
      out += call.Paint(Role::kFailure, "still \xe2\x9c\x97 after the fixes:") + "\n" + after.FailedLines() +
             call.Paint(Role::kNote, "\xe2\x86\x92 the fixes could not clear these (the setup's report above says why): "
                                         "mend them, then run " + FrontDoorCommandText("claude.doctor") + " again.");
    } else {
      out += call.Paint(Role::kNote, "\xe2\x86\x92 checked again: nothing is \xe2\x9c\x97.");
    }
  } else if (screen.Fixes() > 0) {
    out += call.Paint(Role::kNote, "\xe2\x86\x92 " + FrontDoorCommandText("claude.doctor --fix") + " applies the safe fixes above.");
  } else if (warnings > 0 || failures > 0) {
    out += call.Paint(Role::kNote, "\xe2\x86\x92 no command clears what is marked above: mend it as it says.");
  } else {
    out += call.Paint(Role::kSuccess, "all systems go.");
  }
  // A failing check is the doctor's failure: the screen stays on standard
  // output, the status says it. With "--fix" the checks made after it count.
  if (fix ? failedAfterFix > 0 : failures > 0) NoteReplyFacts(out, ReplyFacts{1});
  return out;
}
