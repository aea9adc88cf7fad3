// Profiles (named snapshots of the configuration that can be exported as
// markdown or loaded back), the shipped-defaults profile and apply-prefs,
// which enforces the preferences file on the live configuration.
#include "configurator/autostart.h"
#include "configurator/backup_set.h"
#include "configurator/claude_cli.h"
#include "configurator/claude_paths.h"
#include "configurator/claude_probes.h"
#include "configurator/claude_verbs.h"
#include "configurator/config_file_write.h"
#include "configurator/configurator_call.h"
#include "configurator/hook_files.h"
#include "configurator/prefs.h"
#include "configurator/skill_order.h"
#include "configurator/skill_switch.h"
#include "configurator/startup_switches.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/shared_file.h"
#include "support/text.h"

namespace {

constexpr unsigned kProfilePrivateFolder = 0700;
constexpr unsigned kProfilePrivateFile = 0600;

// A profile name stays one folder inside the profiles folder.
bool UsableProfileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string ProfileReadOrEmpty(const std::string& path) {
  std::string text;
  ReadRegularFile(path, text);
  return text;
}

// Profile files hold settings and instructions: 0600 in a 0700 folder,
// written whole.
bool ProfileWritePrivate(const std::string& path, const std::string& text) {
  return platform::ReplaceFileAtomically(path, text, kProfilePrivateFile, true).ok();
}

bool MakePrivateFolders(const std::string& folder) {
  if (!MakeDirectories(folder)) return false;
  platform::SetPermissions(ClaudeProfilesDir(), kProfilePrivateFolder);
  return platform::SetPermissions(folder, kProfilePrivateFolder).ok();
}

Prefs DefaultPrefsWithPool() {
  Prefs prefs;
  prefs.loadout = {FieldGuideContextName()};
  return prefs;
}

std::string ProfileList(ConfiguratorCall& call) {
  std::string out = call.Paint(Role::kHeading, "\xe2\x94\x80\xe2\x94\x80 PROFILES \xe2\x94\x80\xe2\x94\x80") + "\n";
  const std::vector<std::string> names = VisibleSubFolders(ClaudeProfilesDir());
  if (names.empty()) return out + call.Paint(Role::kNote, "(none \xe2\x80\x94 claude.profile.save <name> --apply)");
  for (const std::string& name : names) out += "  " + name + "\n";
  return out;
}

std::string ProfileDefault(ConfiguratorCall& call) {
  std::string out = call.Paint(Role::kHeading, "claude.profile.default") + "\n" +
                    call.Paint(Role::kNote, "loads shipped defaults: python skillifier, canonical skill order, boot+mcp "
                                            "on, knowledge-pool loadout (" +
                                                FieldGuideContextName() + ").") +
                    "\n";
  if (!call.apply) return out + call.PreviewNote();
  BackupSet set;
  const bool written = WriteConfigFileWithBackup(set, ClaudeConfigJsonPath(), RenderPrefsJson(DefaultPrefsWithPool())).ok;
  set.Commit("profile.default");
  return out + (written ? call.Paint(Role::kSuccess, "defaults written to prefs. run claude.apply-prefs --apply to enforce.")
                        : call.Paint(Role::kFailure, "refused/failed writing " + ClaudeConfigJsonPath()));
}

std::string ProfileSave(ConfiguratorCall& call, const std::string& name) {
  std::string out = call.Paint(Role::kHeading, "claude.profile.save " + name) + "\n" +
                    call.Paint(Role::kNote, "snapshots: global CLAUDE.md (copy) \xc2\xb7 project CLAUDE.md (copy, if "
                                            "present) \xc2\xb7 skill-order \xc2\xb7 loadout \xc2\xb7 prefs.json ENRICHED with "
                                            "live state (disabled skills, startup flags, hook mode) \xc2\xb7 mode") +
                    "\n";
  if (!call.apply) return out + call.PreviewNote();
  const std::string folder = ClaudeProfilesDir() + "/" + name;
  if (!MakePrivateFolders(folder)) return ErrorPrefix("cannot create " + folder);
  // One snapshot at a time per profile, so that its files belong together
  // (profile.load reads them under the same lock).
  const SharedFileLock lock(folder);
  if (!lock.ok()) return ErrorPrefix(lock.Refusal());
  BackupSet set;
  set.EnsureFolder();
  bool ok = true;
  std::string text;
  if (ReadRegularFile(GlobalClaudeMdPath(), text)) ok &= ProfileWritePrivate(folder + "/CLAUDE.global.md", text);
  if (ReadRegularFile(ProjectClaudeMdPath(), text)) ok &= ProfileWritePrivate(folder + "/CLAUDE.project.md", text);
  ok &= ProfileWritePrivate(folder + "/skill-order.cfg", ProfileReadOrEmpty(SkillOrderCfgPath()));
  ok &= ProfileWritePrivate(folder + "/loadout.cfg", ProfileReadOrEmpty(ClaudeLoadoutCfgPath()));

  Prefs prefs = ReadPrefs();
  prefs.disabledSkills.clear();
  for (const SkillDirEntry& entry : ScanSkillDirs())
    if (!entry.enabled && entry.offMarker) prefs.disabledSkills.push_back(entry.name);
  std::string exec;
  prefs.startupBoot = ReadAutostartValue(exec);
  prefs.startupGui = prefs.startupBoot && exec.find(" gui") != std::string::npos;
  prefs.startupMcp = ReadMcpRegistration().state == McpRegistration::State::kOurs;
  prefs.skillifier = ReadSkillifierMode();
  if (prefs.skillifier.empty()) prefs.skillifier = "python";
  prefs.skillOrder = ReadSkillOrder();
  prefs.loadout = ReadLoadoutList();
  ok &= ProfileWritePrivate(folder + "/prefs.json", RenderPrefsJson(prefs));
  ok &= ProfileWritePrivate(folder + "/mode", prefs.skillifier);
  set.Commit("profile.save");
  if (!ok) return out + call.Paint(Role::kFailure, "profile incomplete \xe2\x80\x94 a file could not be written in " + folder);
  return out + call.Paint(Role::kSuccess, "saved to " + folder);
}

std::string ProfileExport(const std::string& name) {
  const std::string folder = ClaudeProfilesDir() + "/" + name;
  if (platform::Stat(folder).kind != platform::FileKind::Dir) return ErrorPrefix("no such profile: " + name);
  const std::string fence = "```";
  return "# Marrowin Claude profile \xe2\x80\x94 " + name + "\n\n" + "_exported " + LocalDateTimeString() +
         "_\n\n## skill order\n\n" + fence + "\n" + ProfileReadOrEmpty(folder + "/skill-order.cfg") + fence + "\n" +
         "\n## loadout\n\n" + fence + "\n" + ProfileReadOrEmpty(folder + "/loadout.cfg") + fence + "\n\n## prefs\n\n" + fence +
         "json\n" + ProfileReadOrEmpty(folder + "/prefs.json") + fence + "\n";
}

std::string ProfileLoad(ConfiguratorCall& call, const std::string& name) {
  const std::string folder = ClaudeProfilesDir() + "/" + name;
  if (platform::Stat(folder).kind != platform::FileKind::Dir) return ErrorPrefix("no such profile: " + name);
  std::string out = call.Paint(Role::kHeading, "claude.profile.load " + name) + "\n" +
                    call.Paint(Role::kNote, "restores: skill-order \xc2\xb7 loadout \xc2\xb7 prefs.json \xc2\xb7 skillifier "
                                            "mode marker. Then claude.apply-prefs --apply enacts startup + disabled skills "
                                            "+ hook.") +
                    "\n";
  if (!call.apply) return out + call.PreviewNote();
  // The profile's lock first, then each target's (WriteConfigFileWithBackup):
  // the one order in which these locks nest.
  const SharedFileLock lock(folder);
  if (!lock.ok()) return ErrorPrefix(lock.Refusal());
  BackupSet set;
  bool ok = WriteConfigFileWithBackup(set, SkillOrderCfgPath(), ProfileReadOrEmpty(folder + "/skill-order.cfg")).ok;
  ok &= WriteConfigFileWithBackup(set, ClaudeLoadoutCfgPath(), ProfileReadOrEmpty(folder + "/loadout.cfg")).ok;
  ok &= WriteConfigFileWithBackup(set, ClaudeConfigJsonPath(), ProfileReadOrEmpty(folder + "/prefs.json")).ok;
  const std::string mode = Trim(ProfileReadOrEmpty(folder + "/mode"));
  if (!mode.empty()) {
    MakeDirectories(ClaudeHooksDir());
    ok &= WriteConfigFileWithBackup(set, SkillifierModePath(), mode).ok;
  }
  set.Commit("profile.load");
  return out + (ok ? call.Paint(Role::kSuccess, "restored. run claude.apply-prefs --apply to enact startup/hook/disabled-skills.")
                   : call.Paint(Role::kFailure, "restore incomplete \xe2\x80\x94 one or more staged writes were "
                                                "refused/failed (skill-order/loadout/prefs/mode)."));
}

}  // namespace

std::string ClaudeProfile(ConfiguratorCall& call) {
  const std::string sub = call.verb.substr(call.verb.find('.') + 1);
  if (sub == "list") return ProfileList(call);
  if (sub == "default") return ProfileDefault(call);
  const std::string name = call.Word(0);
  if (!UsableProfileName(name)) return ErrorPrefix("claude.profile." + sub + " <name>");
  if (sub == "save") return ProfileSave(call, name);
  if (sub == "export") return ProfileExport(name);
  if (sub == "load") return ProfileLoad(call, name);
  return ErrorPrefix("unknown profile verb");
}

std::string ClaudeApplyPrefs(ConfiguratorCall& call) {
  const Prefs prefs = ReadPrefs();
  auto onOff = [](bool on) { return on ? "on" : "off"; };
  std::string out = call.Paint(Role::kHeading, "claude.apply-prefs") + "\n" +
                    call.Paint(Role::kNote, "skillifier=" + prefs.skillifier + " \xc2\xb7 boot=" + onOff(prefs.startupBoot) +
                                                " \xc2\xb7 mcp=" + onOff(prefs.startupMcp) + " \xc2\xb7 gui=" +
                                                onOff(prefs.startupGui) + " \xc2\xb7 loadout=" +
                                                std::to_string(prefs.loadout.size()) + " \xc2\xb7 order=" +
                                                std::to_string(prefs.skillOrder.size())) +
                    "\n";
  if (!prefs.fromFile) {
    out += call.Paint(Role::kWarning,
                      "no prefs file yet \xe2\x80\x94 using built-in defaults; claude.profile.default --apply seeds one.") +
           "\n";
  }
  if (!call.apply) return out + call.PreviewNote();

  BackupSet set;
  bool staged = true;
  if (!prefs.skillOrder.empty())
    staged &= WriteConfigFileWithBackup(set, SkillOrderCfgPath(), ListFileText(prefs.skillOrder)).ok;
  if (!prefs.loadout.empty())
    staged &= WriteConfigFileWithBackup(set, ClaudeLoadoutCfgPath(), ListFileText(prefs.loadout)).ok;
  MakeDirectories(ClaudeHooksDir());
  staged &= WriteTextFile(SkillifierModePath(), prefs.skillifier).ok;
  int disabled = 0;
  std::vector<std::string> failed;
  for (const std::string& raw : prefs.disabledSkills) {
    const std::string name = KeepIdentChars(raw);
    if (name.empty()) continue;
    const std::string skill = SkillFolder(name) + "/SKILL.md";
    if (platform::Stat(skill).kind != platform::FileKind::File) continue;
    set.EnsureFolder();
    if (RenameSkillFile(set, skill, skill + ".off") == SkillSwitch::kDone) ++disabled;
    else failed.push_back("disable " + name);
  }
  set.Commit("apply-prefs");
  const std::string child = RunSetupChild();
  if (!prefs.startupMcp) {
    const std::string mcp = SetMcpRegistration(false);
    if (!mcp.empty()) failed.push_back(mcp);
  }
  const std::string boot = SetAutostart(prefs.startupBoot, prefs.startupGui);
  if (!boot.empty()) failed.push_back(boot);

  out += staged ? call.Paint(Role::kSuccess, "preferences applied" +
                                                 (disabled > 0 ? " \xc2\xb7 " + std::to_string(disabled) + " skill(s) disabled"
                                                               : std::string()) +
                                                 ".")
                : call.Paint(Role::kFailure, "preferences applied incompletely \xe2\x80\x94 one or more staged writes "
                                             "(order/loadout/mode) were refused/failed.");
  out += ' ';
  out += call.Paint(Role::kNote, child);
  for (const std::string& step : failed) {
    out += '\n';
    out += call.Paint(Role::kFailure, "FAILED: " + step);
  }
  return out;
}
