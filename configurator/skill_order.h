// Claude Code keeps one folder per skill under its skills folder; a skill is
// enabled when its folder holds SKILL.md and not SKILL.md.off. This is the
// one definition of the order in which enabled skills load: "firewall"
// first, "persistent-bot-loader" last, the rest by the user's order list
// (config/skill-order.cfg under the data root), then by name. Nothing is
// cached: every call reads the folders and the list afresh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SkillDirEntry {
  std::string name;         // the folder name
  bool enabled = false;     // SKILL.md is a file and SKILL.md.off is not
  bool offMarker = false;   // SKILL.md.off is a file
  std::uint32_t bytes = 0;  // length of SKILL.md, else of SKILL.md.off, else 0
  bool shipped = false;     // one of the nine built-in skill names
};

// The folders of the skills folder (links to folders count), in the order
// the system lists them; none when the folder is missing.
std::vector<SkillDirEntry> ScanSkillDirs();

// The order list: trimmed lines, empty and "#" lines left out; empty when
// the file is missing.
std::vector<std::string> ReadSkillOrder();

// 0 for "firewall", 2 for "persistent-bot-loader", 1 for every other name.
int SkillOrderBand(const std::string& name);
// The first line of order equal to name, else 100000.
int SkillOrderIndex(const std::vector<std::string>& order, const std::string& name);
// Band, then position in the list, then the names byte-wise.
bool SkillLoadOrderLess(const std::vector<std::string>& order, const std::string& a, const std::string& b);

// The enabled skills' names in load order (a stable sort of the scan).
std::vector<std::string> ListEnabledSkillsInOrder();
