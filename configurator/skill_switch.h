// Turning a skill off or on by renaming its SKILL.md to SKILL.md.off and
// back: never a delete. The old bytes of both names go into the backup set
// first, and the new name is listed among the set's written files.
#pragma once

#include <string>

#include "configurator/backup_set.h"

enum class SkillSwitch { kDone, kProtected, kBackupFailed, kRenameFailed };

// Renames from onto to (replacing it) through the set.
SkillSwitch RenameSkillFile(BackupSet& set, const std::string& from, const std::string& to);

// The skill folder of a name: ClaudeSkillsDir() + "/" + name.
std::string SkillFolder(const std::string& name);
