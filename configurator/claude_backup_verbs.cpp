// Protecting and restoring the configuration: on-demand backup sets, undo
// of the journal's last batches, the one-time pre-configurator snapshot
// and revert to it, reset and bone-stock back to defaults, and the verbs
// that rerun the setup sequence.
#include <set>

#include "configurator/backup_set.h"
#include "configurator/claude_cli.h"
#include "configurator/claude_paths.h"
#include "configurator/claude_probes.h"
#include "configurator/claude_verbs.h"
#include "configurator/config_file_write.h"
#include "configurator/configurator_call.h"
#include "configurator/prefs.h"
#include "configurator/skill_order.h"
#include "configurator/skill_switch.h"
#include "configurator/startup_switches.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/time.h"

namespace {

constexpr unsigned kBackupPrivateFolder = 0700;
constexpr unsigned kBackupPrivateFile = 0600;

bool WritePrivate(const std::string& path, const std::string& text) {
  return platform::ReplaceFileAtomically(path, text, kBackupPrivateFile, true).ok();
}

bool IsSingleName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string ReadOrEmpty(const std::string& path) {
  std::string text;
  ReadRegularFile(path, text);
  return text;
}

std::string BackupLines(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& path : paths) out += "  \xc2\xb7 " + path + "\n";
  return out;
}

// The folder where undo keeps what it overwrites: a sibling of the backup
// sets, never walked by undo itself (no journal line).
class UndoKeep {
 public:
  // Copies path's current bytes in, once per path; false when that failed.
  bool Keep(const std::string& path) {
    if (!kept_.insert(path).second) return true;
    if (platform::Stat(path).kind != platform::FileKind::File) return true;
    if (folder_.empty() && !Open()) return false;
    std::string bytes;
    if (!ReadRegularFile(path, bytes)) return false;
    const std::string copy = std::to_string(++count_) + "_" + BaseName(path);
    if (!WritePrivate(folder_ + "/" + copy, bytes)) return false;
    manifest_ += copy + "\t" + path + "\n";
    return true;
  }
  void Finish() {
    if (!folder_.empty()) WritePrivate(folder_ + "/manifest.tsv", manifest_);
  }
  const std::string& name() const { return name_; }

 private:
  bool Open() {
    MakeDirectories(ClaudeBackupsDir());
    const std::string stamp = "undo-" + UtcCompactStamp();
    for (int n = 1; n <= 1000; ++n) {
      const std::string candidate = n == 1 ? stamp : stamp + "-" + std::to_string(n);
      const platform::Status made = platform::MakeDirectory(ClaudeBackupsDir() + "/" + candidate, kBackupPrivateFolder);
      if (made.AlreadyExists()) continue;
      if (!made.ok()) return false;
      name_ = candidate;
      folder_ = ClaudeBackupsDir() + "/" + candidate;
      return true;
    }
    return false;
  }
  std::set<std::string> kept_;
  std::string folder_, name_, manifest_;
  int count_ = 0;
};

}  // namespace

std::string ClaudeBackups(ConfiguratorCall& call) {
  const std::string what = ToLowerCopy(call.Word(0).empty() ? "list" : call.Word(0));
  if (what == "list") {
    std::string out = call.Paint(Role::kHeading, "\xe2\x94\x80\xe2\x94\x80 BACKUPS \xe2\x94\x80\xe2\x94\x80") + "\n";
    const std::vector<std::string> sets = VisibleSubFolders(ClaudeBackupsDir());
    if (sets.empty()) return out + call.Paint(Role::kNote, "(none yet)");
    for (const std::string& set : sets) out += "  " + set + "\n";
    return out;
  }
  if (what != "now") return ErrorPrefix("claude.backups now|list");
  BackupSet set;
  if (!set.EnsureFolder()) return call.Paint(Role::kFailure, "cannot create a backup set in " + ClaudeBackupsDir());
  std::vector<std::string> failed;
  for (const std::string& path : {GlobalClaudeMdPath(), ClaudeSettingsJsonPath(), SkillOrderCfgPath(), ClaudeLoadoutCfgPath()})
    if (!set.CopyIn(path)) failed.push_back(path);
  set.Commit("backup.now");
  if (!failed.empty()) return call.Paint(Role::kFailure, "snapshot " + set.name + " incomplete; not copied:\n" + BackupLines(failed));
  return call.Paint(Role::kSuccess, "snapshot " + set.name + " written.");
}

std::string ClaudeUndo(ConfiguratorCall& call) {
  int n = 1;
  if (!call.Word(0).empty()) n = std::max(1, std::atoi(call.Word(0).c_str()));
  std::vector<std::string> batches;
  const std::vector<std::string> lines = SplitLines(ReadOrEmpty(ClaudeJournalPath()));
  for (auto line = lines.rbegin(); line != lines.rend() && static_cast<int>(batches.size()) < n; ++line)
    if (!Trim(*line).empty()) batches.push_back(Trim(*line));
  if (batches.empty()) return call.Paint(Role::kNote, "nothing to undo.");
  std::string out = call.Paint(Role::kHeading, "claude.undo " + std::to_string(n)) + "\n";
  for (const std::string& batch : batches)
    out += call.Paint(Role::kNote, "\xe2\x80\xa2 " + JsonFindString(batch, "backup") + "  " + JsonFindString(batch, "verb")) + "\n";
  if (!call.apply) return out + call.PreviewNote();

  UndoKeep keep;
  int restored = 0;
  std::vector<std::string> unrestored, created;
  for (const std::string& batch : batches) {
    const std::string setName = JsonFindString(batch, "backup");
    const std::string folder = ClaudeBackupsDir() + "/" + setName;
    std::set<std::string> covered;
    const std::string manifest = IsSingleName(setName) ? ReadOrEmpty(folder + "/manifest.tsv") : "";
    for (const std::string& line : SplitLines(manifest)) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::string copy = line.substr(0, tab), source = line.substr(tab + 1);
      covered.insert(source);
      if (IsProtectedPath(source)) continue;
      std::string bytes;
      const bool readable = IsSingleName(copy) && ReadRegularFile(folder + "/" + copy, bytes);
      if (readable && keep.Keep(source) && WriteTextFile(source, bytes).ok) {
        ++restored;
      } else {
        unrestored.push_back(source);
      }
    }
    for (const std::string& written : JsonFindStringList(batch, "files")) {
      if (covered.count(written) == 0 && platform::Lstat(written).kind != platform::FileKind::None) created.push_back(written);
    }
  }
  keep.Finish();
  out += call.Paint(Role::kSuccess, "restored " + std::to_string(restored) + " file(s) from " +
                                        std::to_string(batches.size()) + " batch(es).");
  if (!keep.name().empty()) {
    out += "\n" + call.Paint(Role::kNote, "the bytes undo overwrote are kept in " + keep.name() + " (claude-backups).");
  }
  if (!unrestored.empty()) {
    out += "\n" + call.Paint(Role::kFailure, std::to_string(unrestored.size()) +
                                                 " file(s) could NOT be restored \xe2\x80\x94 backup copy absent or "
                                                 "unreadable (original left as-is, NOT reverted):") +
           "\n" + BackupLines(unrestored);
  }
  if (!created.empty()) {
    out += "\n" + call.Paint(Role::kWarning, std::to_string(created.size()) +
                                                 " file(s) were CREATED by the undone batch(es) \xe2\x80\x94 undo restores "
                                                 "overwrites but never deletes, so they are still on disk (remove by hand "
                                                 "if unwanted):") +
           "\n" + BackupLines(created);
  }
  return out;
}

std::string ClaudeBackup(ConfiguratorCall& call) {
  const std::string folder = PreconfigBackupDir();
  std::string out = call.Paint(Role::kHeading, "claude.backup") + "\n" +
                    call.Paint(Role::kNote, "snapshot the PRE-configurator Claude state (global CLAUDE.md, settings.json, "
                                            "MCP + skills inventory) so claude.revert can restore it. Captured ONCE and "
                                            "kept pristine.") +
                    "\n";
  const bool exists = platform::Stat(folder + "/backup.meta").kind == platform::FileKind::File;
  if (exists && !call.Has("force")) {
    return out + call.Paint(Role::kSuccess, "pre-configurator backup already exists \xe2\x80\x94 kept pristine.") + " " +
           call.Paint(Role::kNote, "(claude.backup --force overwrites it with the CURRENT state)");
  }
  if (!call.apply) return out + call.PreviewNote();
  if (!MakeDirectories(folder) || !platform::SetPermissions(folder, kBackupPrivateFolder).ok())
    return out + call.Paint(Role::kFailure, "cannot create " + folder);
  std::vector<std::string> failed;
  // One of "<name>" and "<name>.absent" stands for each file: a capture
  // never leaves the other from an earlier one behind.
  auto capture = [&](const std::string& source, const std::string& name) {
    std::string text;
    const bool present = ReadRegularFile(source, text);
    if (!WritePrivate(folder + "/" + (present ? name : name + ".absent"), present ? text : "1"))
      failed.push_back(folder + "/" + name);
    platform::RemoveFile(folder + "/" + (present ? name + ".absent" : name));
  };
  capture(GlobalClaudeMdPath(), "CLAUDE.md");
  capture(ClaudeSettingsJsonPath(), "settings.json");
  std::string skills;
  for (const SkillDirEntry& entry : ScanSkillDirs()) skills += entry.name + "\n";
  if (!WritePrivate(folder + "/skills.list", skills)) failed.push_back(folder + "/skills.list");
  const bool mcp = ReadMcpRegistration().state == McpRegistration::State::kOurs;
  if (!WritePrivate(folder + "/backup.meta", "ts=" + LocalDateTimeString() + "\nmcp=" + (mcp ? "1" : "0") + "\n"))
    failed.push_back(folder + "/backup.meta");
  if (!failed.empty()) return out + call.Paint(Role::kFailure, "capture FAILED for:\n" + BackupLines(failed));
  return out + call.Paint(Role::kSuccess, "pre-configurator state captured \xe2\x86\x92 " + folder);
}

std::string ClaudeRevert(ConfiguratorCall& call) {
  const std::string folder = PreconfigBackupDir();
  std::string out = call.Paint(Role::kBanner, "MARROWIN // CLAUDE CONFIGURATOR \xe2\x94\x80 REVERT") + "\n";
  std::string meta;
  if (!ReadRegularFile(folder + "/backup.meta", meta)) {
    return out + call.Paint(Role::kFailure, "no pre-configurator backup found \xe2\x80\x94 nothing to revert to.") + "\n" +
           call.Paint(Role::kNote, "(the installer captures it; or run claude.backup --apply before you first configure)");
  }
  out += call.Paint(Role::kNote, "restore the pre-configurator Claude state captured " + Trim(meta) + ":") + "\n";
  for (const char* line : {"  \xc2\xb7 global CLAUDE.md + settings.json \xe2\x86\x92 their pre-configurator contents",
                           "  \xc2\xb7 unregister the Marrowin MCP server + remove the boot autostart entry",
                           "  \xc2\xb7 disable (NEVER delete) any skill Marrowin added since the backup"})
    out += call.Paint(Role::kNote, line) + "\n";
  out += call.Paint(Role::kProtected, "PROTECTED (never touched): memory + wiki contexts \xc2\xb7 user skills \xc2\xb7 profiles.") +
         "\n";
  if (!call.apply) return out + call.PreviewNote();

  BackupSet set;
  set.prefix = "revert-";
  set.EnsureFolder();
  std::vector<std::string> failed;
  std::string text;
  if (ReadRegularFile(folder + "/CLAUDE.md", text) && !WriteConfigFileWithBackup(set, GlobalClaudeMdPath(), text).ok)
    failed.push_back("restore " + GlobalClaudeMdPath());
  if (ReadRegularFile(folder + "/settings.json", text) &&
      !WriteConfigFileWithBackup(set, ClaudeSettingsJsonPath(), text, 0600).ok)
    failed.push_back("restore " + ClaudeSettingsJsonPath());
  std::set<std::string> captured;
  for (const std::string& line : SplitLines(ReadOrEmpty(folder + "/skills.list")))
    if (!Trim(line).empty()) captured.insert(Trim(line));
  int disabled = 0;
  for (const SkillDirEntry& entry : ScanSkillDirs()) {
    if (!entry.enabled || !entry.shipped || captured.count(entry.name) != 0) continue;
    const std::string skill = SkillFolder(entry.name) + "/SKILL.md";
    if (RenameSkillFile(set, skill, skill + ".off") == SkillSwitch::kDone) ++disabled;
    else failed.push_back("disable " + entry.name);
  }
  set.Commit("revert-preconfig");
  const std::string mcp = SetMcpRegistration(false);
  if (!mcp.empty()) failed.push_back(mcp);
  const std::string boot = SetAutostart(false, false);
  if (!boot.empty()) failed.push_back(boot);
  out += "\n" + call.Paint(Role::kSuccess, "reverted to pre-configurator state" +
                                                (disabled > 0 ? " \xc2\xb7 " + std::to_string(disabled) +
                                                                    " Marrowin skill(s) disabled"
                                                              : std::string()) +
                                                ".") +
         "\n" + call.Paint(Role::kNote, "restore point: " + set.name + " (claude.undo walks it back).");
  for (const std::string& step : failed) out += "\n" + call.Paint(Role::kFailure, "FAILED: " + step);
  return out;
}

namespace {

// Reset and bone-stock: the named set with both Claude files copied in, the
// four staged writes, the journal line, then the repair child. The names
// of the writes that failed.
std::vector<std::string> ResetToDefaults(BackupSet& set, const std::vector<std::string>& loadout, const char* verb) {
  set.EnsureFolder();
  set.CopyIn(GlobalClaudeMdPath());
  set.CopyIn(ClaudeSettingsJsonPath());
  Prefs prefs;
  prefs.loadout = loadout;
  std::vector<std::string> failed;
  auto stage = [&](const std::string& path, const std::string& text, const char* what) {
    if (!WriteConfigFileWithBackup(set, path, text).ok) failed.push_back(what);
  };
  stage(SkillOrderCfgPath(), "", "order");
  stage(ClaudeLoadoutCfgPath(), ListFileText(loadout), "loadout");
  stage(ClaudeConfigJsonPath(), RenderPrefsJson(prefs), "prefs");
  MakeDirectories(ClaudeHooksDir());
  stage(SkillifierModePath(), "python", "mode");
  set.Commit(verb);
  return failed;
}

}  // namespace

std::string ClaudeReset(ConfiguratorCall& call) {
  std::string out = call.Paint(Role::kBanner, "MARROWIN // CLAUDE CONFIGURATOR \xe2\x94\x80 RESET") + "\n" +
                    call.Paint(Role::kProtected, "PROTECTED (never touched):") + "\n";
  for (const char* line : {"  \xc2\xb7 everything under .Marrowin/.contexts/  (all memory + wiki contexts)",
                           "  \xc2\xb7 every WIKI.md \xc2\xb7 user-created skills \xc2\xb7 profiles \xc2\xb7 backups \xc2\xb7 the journal",
                           "  \xc2\xb7 store enrollment (never enrolled/unenrolled by reset)"})
    out += call.Paint(Role::kNote, line) + "\n";
  out += call.Paint(Role::kWarning, "ACTIONS:") + "\n";
  for (const char* line : {"  1. back up global+project CLAUDE.md, settings.json, skills dir, cfgs \xe2\x86\x92 claude-backups/reset-<ts>",
                           "  2. re-mirror shipped skills (sync) \xc2\xb7 disable nothing user-made",
                           "  3. heal the managed CLAUDE.md block (user content OUTSIDE markers preserved)",
                           "  4. reinstall the skillifier hook \xc2\xb7 re-register MCP + boot",
                           "  5. reset skill-order + loadout cfgs to defaults"})
    out += call.Paint(Role::kNote, line) + "\n";
  if (!call.Has("confirm")) {
    return out + "\n" + call.Paint(Role::kFailure, "nothing changed.") + " " +
           call.Paint(Role::kNote, "commit with: claude.reset --confirm");
  }
  BackupSet set;
  set.prefix = "reset-";
  const std::vector<std::string> failed = ResetToDefaults(set, {}, "reset");
  const std::string child = RunSetupChild();
  out += "\n" + (failed.empty() ? call.Paint(Role::kSuccess, "reset complete. backup: " + set.name)
                                : call.Paint(Role::kFailure, "reset incomplete \xe2\x80\x94 one or more staged writes (" +
                                                                 JoinStrings(failed, "/") +
                                                                 ") were refused/failed. backup: " + set.name));
  return out + "\n" + call.Paint(Role::kNote, child);
}

std::string ClaudeBonestock(ConfiguratorCall& call) {
  std::string out = call.Paint(Role::kBanner, "MARROWIN // CLAUDE CONFIGURATOR \xe2\x94\x80 BONE-STOCK") + "\n" +
                    call.Paint(Role::kNote, "fix any pre-existing configuration problems, return Claude to a BONE-STOCK "
                                            "Marrowin config.") +
                    "\n" + call.Paint(Role::kWarning, "ACTIONS:") + "\n";
  for (const char* line : {"  1. back up global+project CLAUDE.md + settings.json + cfgs \xe2\x86\x92 claude-backups/bonestock-<ts>",
                           "  2. reset skill-order + loadout (knowledge pool) + prefs + hook mode to shipped defaults",
                           "  3. re-mirror shipped skills, heal the managed block, re-register MCP + boot"})
    out += call.Paint(Role::kNote, line) + "\n";
  out += call.Paint(Role::kProtected, "PROTECTED (never touched): memory + wiki contexts \xc2\xb7 user-created skills \xc2\xb7 profiles.") +
         "\n";
  if (!call.apply) return out + call.PreviewNote();
  BackupSet set;
  set.prefix = "bonestock-";
  const std::vector<std::string> failed = ResetToDefaults(set, {FieldGuideContextName()}, "bonestock");
  const std::string child = RunSetupChild();
  out += "\n" + call.Paint(Role::kSuccess, "bone-stock config restored. backup: " + set.name) + "\n" +
         call.Paint(Role::kNote, child);
  for (const std::string& step : failed) {
    out += '\n';
    out += call.Paint(Role::kFailure, "FAILED: write " + step);
  }
  return out;
}

std::string ClaudeSetupVerb(ConfiguratorCall& call) {
  std::string out = call.Paint(Role::kHeading, "claude.setup \xe2\x80\x94 one-command full setup/repair") + "\n" +
                    call.Paint(Role::kNote, "runs: skills sync \xc2\xb7 CLAUDE.md heal \xc2\xb7 MCP \xc2\xb7 boot \xc2\xb7 "
                                            "skillifier \xc2\xb7 apply-prefs (all idempotent, green-safe).") +
                    "\n";
  if (!call.apply) return out + call.PreviewNote();
  return out + call.Paint(Role::kSuccess, "setup complete.") + "\n" + call.Paint(Role::kNote, RunSetupChild()) + "\n" +
         call.Paint(Role::kNote, "\xe2\x86\x92 claude.doctor to verify \xc2\xb7 claude.apply-prefs --apply for your saved "
                                 "preferences.");
}

std::string ClaudeOptimize(ConfiguratorCall& call) {
  std::string out = call.Paint(Role::kHeading, "claude.optimize") + "\n" +
                    call.Paint(Role::kNote, "tidy the configuration and clear detectable errors: re-mirror shipped skills "
                                            "(honouring .off), heal the managed CLAUDE.md block, restore canonical skill "
                                            "order, re-register MCP + boot. Your CLAUDE.md user content, disabled skills, "
                                            "and memory + wiki contexts are untouched.") +
                    "\n";
  if (!call.apply) return out + call.PreviewNote();
  return out + call.Paint(Role::kSuccess, "configuration optimized.") + "\n" + call.Paint(Role::kNote, RunSetupChild());
}
