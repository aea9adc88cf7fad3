#include "configurator/skill_order.h"

#include <algorithm>

#include "configurator/catalogue.h"
#include "configurator/claude_paths.h"
#include "platform/files.h"
#include "support/disk_io.h"

namespace {

constexpr int kUnlisted = 100000;

// Present and not a folder (a FIFO counts: reading it is what fails).
bool IsFileEntry(const std::string& path) {
  const platform::FileKind kind = platform::Stat(path).kind;
  return kind != platform::FileKind::None && kind != platform::FileKind::Dir;
}

bool IsShippedName(const std::string& name) {
  for (const SkillRow& row : SkillTable)
    if (name == row.name) return true;
  return false;
}

}  // namespace

std::vector<SkillDirEntry> ScanSkillDirs() {
  std::vector<SkillDirEntry> entries;
  const std::string root = ClaudeSkillsDir();
  std::vector<platform::DirEntry> listed;
  platform::ListDirectory(root, listed);
  for (const platform::DirEntry& item : listed) {
    const std::string folder = root + "/" + item.name;
    if (item.kind != platform::FileKind::Dir &&
        !(item.kind == platform::FileKind::Link && platform::Stat(folder).kind == platform::FileKind::Dir)) {
      continue;
    }
    SkillDirEntry entry;
    entry.name = item.name;
    const std::string skill = folder + "/SKILL.md";
    const std::string off = skill + ".off";
    const bool hasSkill = IsFileEntry(skill);
    entry.offMarker = IsFileEntry(off);
    entry.enabled = hasSkill && !entry.offMarker;
    const platform::FileStat skillStat = platform::Stat(skill);
    const platform::FileStat offStat = platform::Stat(off);
    if (skillStat.kind == platform::FileKind::File) {
      entry.bytes = static_cast<std::uint32_t>(skillStat.size);
    } else if (offStat.kind == platform::FileKind::File) {
      entry.bytes = static_cast<std::uint32_t>(offStat.size);
    }
    entry.shipped = IsShippedName(item.name);
    entries.push_back(entry);
  }
  return entries;
}

std::vector<std::string> ReadSkillOrder() { return ReadLineList(SkillOrderCfgPath()); }

int SkillOrderBand(const std::string& name) {
  if (name == "firewall") return 0;
  if (name == "persistent-bot-loader") return 2;
  return 1;
}

int SkillOrderIndex(const std::vector<std::string>& order, const std::string& name) {
  const auto at = std::find(order.begin(), order.end(), name);
  return at == order.end() ? kUnlisted : static_cast<int>(at - order.begin());
}

bool SkillLoadOrderLess(const std::vector<std::string>& order, const std::string& a, const std::string& b) {
  const int bandA = SkillOrderBand(a), bandB = SkillOrderBand(b);
  if (bandA != bandB) return bandA < bandB;
  const int indexA = SkillOrderIndex(order, a), indexB = SkillOrderIndex(order, b);
  if (indexA != indexB) return indexA < indexB;
  return a < b;
}

std::vector<std::string> ListEnabledSkillsInOrder() {
  std::vector<std::string> names;
  for (const SkillDirEntry& entry : ScanSkillDirs())
    if (entry.enabled) names.push_back(entry.name);
  const std::vector<std::string> order = ReadSkillOrder();
  std::stable_sort(names.begin(), names.end(),
                   [&order](const std::string& a, const std::string& b) { return SkillLoadOrderLess(order, a, b); });
  return names;
}
