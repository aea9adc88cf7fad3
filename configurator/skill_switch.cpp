#include "configurator/skill_switch.h"

#include "configurator/claude_paths.h"
#include "platform/files.h"
#include "support/shared_file.h"
#include "support/text.h"

SkillSwitch RenameSkillFile(BackupSet& set, const std::string& from, const std::string& to) {
  if (IsProtectedPath(from) || IsProtectedPath(to)) return SkillSwitch::kProtected;
  // One lock for both names (that of the enabled SKILL.md), so an enable
  // and a disable of one skill at once take turns.
  const SharedFileLock lock(HasSuffix(from, ".off") ? to : from);
  if (!lock.ok()) return SkillSwitch::kRenameFailed;
  // Another process made the same switch while this one waited.
  if (platform::Lstat(from).kind == platform::FileKind::None && platform::Lstat(to).kind == platform::FileKind::File)
    return SkillSwitch::kDone;
  if (!set.CopyIn(from) || !set.CopyIn(to)) return SkillSwitch::kBackupFailed;
  if (!platform::RenamePath(from, to).ok()) return SkillSwitch::kRenameFailed;
  platform::SyncFolderOf(to);
  set.written.push_back(to);
  return SkillSwitch::kDone;
}

std::string SkillFolder(const std::string& name) { return ClaudeSkillsDir() + "/" + name; }
