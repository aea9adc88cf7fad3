#include "configurator/skill_switch.h"

#include "configurator/claude_paths.h"
#include "platform/files.h"

SkillSwitch RenameSkillFile(BackupSet& set, const std::string& from, const std::string& to) {
  if (IsProtectedPath(from) || IsProtectedPath(to)) return SkillSwitch::kProtected;
  if (!set.CopyIn(from) || !set.CopyIn(to)) return SkillSwitch::kBackupFailed;
  if (!platform::RenamePath(from, to).ok()) return SkillSwitch::kRenameFailed;
  platform::SyncFolderOf(to);
  set.written.push_back(to);
  return SkillSwitch::kDone;
}

std::string SkillFolder(const std::string& name) { return ClaudeSkillsDir() + "/" + name; }
