// The md.* verbs (the global and the project CLAUDE.md, with the managed
// block kept intact) and gen/agents, which write whole generated documents.
// Every write goes through a backup set and the journal.
#include "configurator/backup_set.h"
#include "configurator/claude_paths.h"
#include "configurator/claude_verbs.h"
#include "configurator/config_file_write.h"
#include "configurator/configurator_call.h"
#include "configurator/managed_block.h"
#include "configurator/markdown_generators.h"
#include "platform/files.h"
#include "support/paths.h"
#include "support/text.h"

namespace {

constexpr const char kTargetError[] = "md.* needs 'global' or 'project'";

std::string MdSubVerb(const ConfiguratorCall& call) { return call.verb.substr(call.verb.find('.') + 1); }

// "global" or "project" (A-Z folded); "" with error set otherwise.
std::string ResolveClaudeMdTarget(const std::string& word, std::string& error) {
  const std::string target = ToLowerCopy(word);
  if (target == "global") return GlobalClaudeMdPath();
  if (target == "project") return ProjectClaudeMdPath();
  error = kTargetError;
  return "";
}

// The free text after the first `words` words, trailing common flags
// removed.
std::string FreeText(const ConfiguratorCall& call, unsigned words) {
  return StripCommonFlags(SkipWords(call.args.raw, words));
}

std::string MdReadOrEmpty(const std::string& path) {
  std::string text;
  ReadRegularFile(path, text);
  return text;
}

std::string EditUserPortion(ConfiguratorCall& call, bool append) {
  const std::string sub = MdSubVerb(call);
  const std::string word = call.Word(0);
  std::string error;
  const std::string path = ResolveClaudeMdTarget(word, error);
  if (path.empty()) return ErrorPrefix(error);
  const std::string content = FreeText(call, 1);
  if (content.empty()) return ErrorPrefix("provide content: claude.md." + sub + " " + word + " <content>");

  // The user portion is made from the file as read for the preview, and
  // again from the file read afresh under its lock for --apply, so that an
  // append another process made meanwhile stays.
  std::size_t userBytes = 0;
  bool blockFound = false;
  auto compose = [&](const std::string& text) {
    const ManagedBlockParts parts = FindManagedBlock(text);
    const std::string current = StripManagedBlock(text);
    std::string user = content;
    if (append) user = current + (current.empty() ? "" : "\n\n") + content;
    userBytes = user.size();
    blockFound = parts.found;
    return parts.found ? user + (user.empty() ? "" : "\n\n") + parts.block + "\n" : user + "\n";
  };
  auto report = [&] {
    std::string out = call.Paint(Role::kHeading, "claude.md." + sub + " " + word) + "\n" +
                      call.Paint(Role::kNote, "target: " + path) + "\n" +
                      call.Paint(Role::kAddition, "+ user portion: " + std::to_string(userBytes) + " B");
    if (blockFound) out += call.Paint(Role::kNote, "  \xc2\xb7 managed block preserved byte-for-byte");
    return out + "\n";
  };
  const std::string unreadable = ErrorPrefix("cannot read " + path + " (left as it is)");
  if (!call.apply) {
    // A file that exists but cannot be read is never replaced with less.
    std::string text;
    if (!ReadRegularFile(path, text) && platform::Stat(path).kind != platform::FileKind::None) return unreadable;
    compose(text);
    return report() + call.PreviewNote();
  }
  BackupSet set;
  const SharedEdit edit = EditConfigFile(set, path, [&](const SharedFileContent& current, std::string& next, std::string&) {
    next = compose(current.bytes);
    return true;
  });
  switch (edit.failure) {
    case SharedEditFailure::kNone: break;
    case SharedEditFailure::kUnreadable: return unreadable;
    case SharedEditFailure::kNotLocked: return ErrorPrefix(edit.reason);
    default: return ErrorPrefix("refused (protected path?) " + path);
  }
  set.Commit("md." + sub);
  return report() + call.Paint(Role::kSuccess, "written. backup: " + set.name);
}

std::string Generate(ConfiguratorCall& call, const std::string& kindWord) {
  const std::string folder = StripTrailingSeparators(ProjectFolder());
  const std::size_t slash = folder.rfind('/');
  const std::string project = slash == std::string::npos ? folder : folder.substr(slash + 1);
  static const char* const kKinds[] = {"claudemd", "agentsmd", "Marrowinmd", "skill"};
  std::string kind;
  for (const char* candidate : kKinds)
    if (ToLowerCopy(kindWord) == ToLowerCopy(candidate)) kind = candidate;

  std::string target, text;
  if (kind == "claudemd") {
    target = folder + "/CLAUDE.md";
    text = ParseMarkdownKind(kind, project);
  } else if (kind == "agentsmd") {
    target = folder + "/AGENTS.md";
    text = ParseMarkdownKind(kind, project);
  } else if (kind == "Marrowinmd") {
    target = folder + "/Marrowin.md";
    text = ParseMarkdownKind(kind, project);
  } else if (kind == "skill") {
    const std::string name = KeepIdentChars(call.Word(1));
    if (name.empty()) return ErrorPrefix("claude.gen skill <name>");
    std::string summary = FreeText(call, 2);
    if (summary.empty()) summary = "One-line summary of what this skill does and when to load it.";
    target = ClaudeSkillsDir() + "/" + name + "/SKILL.md";
    text = ParseMarkdownKind("skill:" + name, summary);
  } else {
    return ErrorPrefix("gen target: claudemd | agentsmd | Marrowinmd | skill <name>");
  }

  std::string out = call.Paint(Role::kHeading, "claude.gen " + kind) + "\n" +
                    call.Paint(Role::kNote, "\xe2\x86\x92 " + target + "  (" + std::to_string(text.size()) +
                                                " B, gold-standard)") +
                    "\n";
  if (!call.apply) return out + "\n" + text + "\n\n" + call.PreviewNote();
  BackupSet set;
  if (!WriteConfigFileWithBackup(set, target, text).ok) return ErrorPrefix("refused " + target);
  set.Commit("gen " + kind);
  return out + call.Paint(Role::kSuccess, "written. backup: " + set.name);
}

}  // namespace

std::string ClaudeMdGet(ConfiguratorCall& call) {
  std::string error;
  const std::string path = ResolveClaudeMdTarget(call.Word(0), error);
  if (path.empty()) return ErrorPrefix(error);
  std::string text;
  if (ReadRegularFile(path, text)) return text;
  return "OK: (no file at " + path + ")";
}

std::string ClaudeMdDiff(ConfiguratorCall& call) {
  std::string error;
  if (ResolveClaudeMdTarget(call.Word(0), error).empty()) return ErrorPrefix(error);
  return call.Paint(Role::kNote, "diff vs last backup: see claude.undo / claude-backups. (unified diff wired in the "
                                 "GUI via MRW.ansi)");
}

std::string ClaudeMdSet(ConfiguratorCall& call) { return EditUserPortion(call, false); }
std::string ClaudeMdAppend(ConfiguratorCall& call) { return EditUserPortion(call, true); }

std::string ClaudeMdHeal(ConfiguratorCall& call) {
  const std::string path = GlobalClaudeMdPath();
  const std::uint32_t blocks = FindManagedBlock(MdReadOrEmpty(path)).endMarkerCount;
  std::string out = call.Paint(Role::kHeading, "claude.md.heal") + "\n" +
                    call.Paint(Role::kNote, std::to_string(blocks) + " managed block(s) found.") + "\n";
  if (blocks <= 1) return out + call.Paint(Role::kSuccess, "nothing to heal (already 1 block).");
  if (!call.apply) {
    return out + call.Paint(Role::kWarning, "would collapse to 1 block, preserving user content.") + "\n" +
           call.PreviewNote();
  }
  BackupSet set;
  set.CopyIn(path);
  set.Commit("md.heal");
  return out + call.Paint(Role::kSuccess,
                          "backed up. run `" + FrontDoorCommandText("claude-setup") +
                              "` (or reboot the resident) to re-collapse the managed block.");
}

std::string ClaudeGen(ConfiguratorCall& call) { return Generate(call, call.Word(0)); }
std::string ClaudeAgents(ConfiguratorCall& call) { return Generate(call, "agentsmd"); }
