// The skills table and the skill verbs: switch a skill off or on by
// renaming its SKILL.md, scaffold a user skill, set the middle-band load
// order, re-mirror the shipped skills.
#include <algorithm>

#include "configurator/backup_set.h"
#include "configurator/claude_paths.h"
#include "configurator/claude_verbs.h"
#include "configurator/config_file_write.h"
#include "configurator/configurator_call.h"
#include "configurator/list_move.h"
#include "configurator/markdown_generators.h"
#include "configurator/skill_order.h"
#include "configurator/skill_switch.h"
#include "platform/files.h"
#include "support/text.h"

namespace {

constexpr int kNotInOrder = 100000;
constexpr std::size_t kSkillNameColumn = 24;

std::string SkillSubVerb(const ConfiguratorCall& call) { return call.verb.substr(call.verb.find('.') + 1); }

std::string SkillReadOrEmpty(const std::string& path) {
  std::string text;
  ReadRegularFile(path, text);
  return text;
}

}  // namespace

std::string ClaudeSkills(ConfiguratorCall& call) {
  std::vector<SkillDirEntry> entries = ScanSkillDirs();
  const std::vector<std::string> order = ListEnabledSkillsInOrder();
  const std::string record = SkillReadOrEmpty(LastLoadJsonPath());
  auto key = [&order](const SkillDirEntry& entry) {
    const int at = IndexOfOneBased(order, entry.name);
    return at == 0 ? kNotInOrder : at;
  };
  std::sort(entries.begin(), entries.end(), [&key](const SkillDirEntry& a, const SkillDirEntry& b) {
    return key(a) != key(b) ? key(a) < key(b) : a.name < b.name;
  });
  std::string out = call.Paint(Role::kHeading, "\xe2\x94\x80\xe2\x94\x80 SKILLS \xe2\x94\x80\xe2\x94\x80") + "\n";
  for (const SkillDirEntry& entry : entries) {
    const std::size_t pad = entry.name.size() >= kSkillNameColumn ? 1 : kSkillNameColumn - entry.name.size();
    std::string size = std::to_string(entry.bytes);
    if (size.size() < 6) size = std::string(6 - size.size(), ' ') + size;
    // Appended piece by piece: chains of temporaries trip a false
    // -Wrestrict of GCC 12.
    out += ' ';
    out += entry.enabled ? call.Paint(Role::kSuccess, "on ") : call.Paint(Role::kWarning, "off");
    out += ' ';
    out += entry.name + std::string(pad, ' ');
    out += call.Paint(Role::kNote, entry.shipped ? "shipped" : "user  ");
    out += "  " + size + "B";
    const int position = IndexOfOneBased(order, entry.name);
    if (position > 0) out += call.Paint(Role::kNote, "  #" + std::to_string(position));
    if (entry.enabled) {
      out += record.find("\"" + entry.name + "\"") != std::string::npos ? call.Paint(Role::kSuccess, "  \xe2\x9c\x93loaded")
                                                                        : call.Paint(Role::kWarning, "  \xe2\x9c\x97not-loaded");
    }
    out += "\n";
  }
  return out + call.Paint(Role::kNote, "claude.skills.enable/disable/add/order/sync");
}

std::string ClaudeSkillsToggle(ConfiguratorCall& call) {
  const std::string sub = SkillSubVerb(call);
  const bool disable = sub == "disable";
  const std::string name = KeepIdentChars(call.Word(0));
  if (name.empty()) return ErrorPrefix("claude.skills." + sub + " <name>");
  const std::string folder = SkillFolder(name);
  if (platform::Stat(folder).kind != platform::FileKind::Dir) return ErrorPrefix("no such skill: " + name);
  if (disable && name == "firewall" && !call.Has("i-know")) {
    return call.Paint(Role::kFailure, "refusing to disable `firewall` (the reflex gate).") + "\n" +
           call.Paint(Role::kNote, "add --i-know to override.");
  }
  std::string out = call.Paint(Role::kHeading, "claude.skills." + sub + " " + name) + "\n";
  const std::string on = folder + "/SKILL.md", off = on + ".off";
  const std::string from = disable ? on : off, to = disable ? off : on;
  if (platform::Lstat(from).kind == platform::FileKind::None) {
    return call.Paint(Role::kSuccess, std::string("already ") + (disable ? "disabled" : "enabled") + ".");
  }
  out += disable ? call.Paint(Role::kRemoval, "- " + from + " \xe2\x86\x92 " + to)
                 : call.Paint(Role::kAddition, "+ " + from + " \xe2\x86\x92 " + to);
  out += "\n";
  if (!call.apply) return out + call.PreviewNote();
  BackupSet set;
  set.EnsureFolder();
  switch (RenameSkillFile(set, from, to)) {
    case SkillSwitch::kProtected: return call.Paint(Role::kFailure, "refused (protected path).");
    case SkillSwitch::kBackupFailed:
    case SkillSwitch::kRenameFailed: return out + call.Paint(Role::kFailure, "rename failed.");
    case SkillSwitch::kDone: break;
  }
  set.Commit("skills." + sub);
  return out + call.Paint(Role::kSuccess,
                          "done. (note: shipped skills stay disabled across boots via the installToClaude .off guard.)");
}

std::string ClaudeSkillsAdd(ConfiguratorCall& call) {
  const std::string name = KeepIdentChars(call.Word(0));
  if (name.empty()) return ErrorPrefix("claude.skills.add <name> [<summary>]");
  std::string summary = StripCommonFlags(SkipWords(call.args.raw, 1));
  if (summary.empty()) summary = "A user skill.";
  const std::string target = SkillFolder(name) + "/SKILL.md";
  if (platform::Lstat(target).kind != platform::FileKind::None) return ErrorPrefix("skill already exists: " + name);
  const std::string text = ParseMarkdownKind("skill:" + name, summary);
  std::string out = call.Paint(Role::kHeading, "claude.skills.add " + name) + "\n" +
                    call.Paint(Role::kNote, "\xe2\x86\x92 " + target) + "\n";
  if (!call.apply) return out + "\n" + text + "\n" + call.PreviewNote();
  BackupSet set;
  if (!WriteConfigFileWithBackup(set, target, text).ok) return ErrorPrefix("refused " + target);
  set.Commit("skills.add");
  return out + call.Paint(Role::kSuccess, "scaffolded user skill '" + name + "'.");
}

std::string ClaudeSkillsOrder(ConfiguratorCall& call) {
  std::string out = call.Paint(Role::kHeading, "claude.skills.order") + "\n";
  if (call.args.positional.size() < 2) {
    out += call.Paint(Role::kNote, "current load order:") + "\n";
    const std::vector<std::string> enabled = ListEnabledSkillsInOrder();
    for (std::size_t i = 0; i < enabled.size(); ++i) out += "  " + std::to_string(i + 1) + ". " + enabled[i] + "\n";
    return out + call.Paint(Role::kNote, "set: claude.skills.order <name> <pos> --apply");
  }
  const std::string name = call.Word(0);
  if (name == "firewall" || name == "persistent-bot-loader") {
    return call.Paint(Role::kFailure, name + " is pinned (" + (name == "firewall" ? "first" : "last") +
                                          "); order controls the middle band.");
  }
  if (!IsListEntry(name)) return ErrorPrefix("a skill name is one line without control characters or a leading '#'");
  // The move is made on the order as read for the preview, and again on
  // the order read afresh under the file's lock for --apply.
  auto move = [&](std::vector<std::string>& order) {
    const int position = MoveInList(order, name, ParsePosition(call.Word(1)));
    return call.Paint(Role::kChange, name + " \xe2\x86\x92 position " + std::to_string(position)) + "\n";
  };
  if (!call.apply) {
    std::vector<std::string> order = ReadSkillOrder();
    return out + move(order) + call.PreviewNote();
  }
  std::string moved, reason;
  const std::string set = EditListWithBackup(
      SkillOrderCfgPath(),
      [&](std::vector<std::string>& order) {
        moved = move(order);
        return true;
      },
      "skills.order", reason);
  return out + moved +
         (!set.empty() ? call.Paint(Role::kSuccess, "order saved.")
                       : call.Paint(Role::kFailure, "refused/failed writing " + SkillOrderCfgPath() +
                                                        (reason.empty() ? "" : " (" + reason + ")")));
}

std::string ClaudeSkillsSync(ConfiguratorCall& call) {
  std::string out = call.Paint(Role::kHeading, "claude.skills.sync") + "\n" +
                    call.Paint(Role::kNote,
                               "re-mirrors the shipped set from the exe (installToClaude); user skills untouched; .off "
                               "honoured.") +
                    "\n";
  if (!call.apply) return out + call.PreviewNote();
  return out + call.Paint(Role::kSuccess, "synced.") + " " + call.Paint(Role::kNote, RunSetupChild());
}
