// The claude.* verb table and the functions its rows run. The rows drive
// the dispatcher, the help screen and the module listing; each function
// parses its own arguments and builds one reply text.
#pragma once

#include <cstddef>
#include <string>

#include "configurator/verb_row.h"

inline constexpr std::size_t kClaudeVerbCount = 44;
extern const VerbRow kClaudeVerbs[kClaudeVerbCount];

// The row of a normalised verb, or null.
const VerbRow* FindClaudeVerb(const std::string& verb);

// Health screen and views.
std::string ClaudeDoctor(ConfiguratorCall& call);
std::string ClaudeStatus(ConfiguratorCall& call);
std::string ClaudeShow(ConfiguratorCall& call);
std::string ClaudeHelp(ConfiguratorCall& call);
std::string ClaudeEmitContext(ConfiguratorCall& call);

// CLAUDE.md and generated files.
std::string ClaudeMdGet(ConfiguratorCall& call);
std::string ClaudeMdSet(ConfiguratorCall& call);
std::string ClaudeMdAppend(ConfiguratorCall& call);
std::string ClaudeMdHeal(ConfiguratorCall& call);
std::string ClaudeMdDiff(ConfiguratorCall& call);
std::string ClaudeGen(ConfiguratorCall& call);
std::string ClaudeAgents(ConfiguratorCall& call);

// Skills.
std::string ClaudeSkills(ConfiguratorCall& call);
std::string ClaudeSkillsToggle(ConfiguratorCall& call);  // enable, disable
std::string ClaudeSkillsAdd(ConfiguratorCall& call);
std::string ClaudeSkillsOrder(ConfiguratorCall& call);
std::string ClaudeSkillsSync(ConfiguratorCall& call);

// Loadout (each run under the configuration lock, which the dispatcher
// takes for them, skills.order and apply-prefs).
std::string ClaudeLoadout(ConfiguratorCall& call);
std::string ClaudeLoadoutAdd(ConfiguratorCall& call);
std::string ClaudeLoadoutRemove(ConfiguratorCall& call);
std::string ClaudeLoadoutOrder(ConfiguratorCall& call);
std::string ClaudeLoadoutHealth(ConfiguratorCall& call);

// Session hook and startup.
std::string ClaudeInitStatus(ConfiguratorCall& call);
std::string ClaudeInitTest(ConfiguratorCall& call);
std::string ClaudeInitMode(ConfiguratorCall& call);  // install, harden, heal
std::string ClaudeStartup(ConfiguratorCall& call);
std::string ClaudeStartupSet(ConfiguratorCall& call);

// Profiles and preferences.
std::string ClaudeProfile(ConfiguratorCall& call);  // every profile.* sub-verb
std::string ClaudeApplyPrefs(ConfiguratorCall& call);

// Backups, undo and repair.
std::string ClaudeBackups(ConfiguratorCall& call);
std::string ClaudeUndo(ConfiguratorCall& call);
std::string ClaudeBackup(ConfiguratorCall& call);
std::string ClaudeRevert(ConfiguratorCall& call);
std::string ClaudeReset(ConfiguratorCall& call);
std::string ClaudeBonestock(ConfiguratorCall& call);
std::string ClaudeSetupVerb(ConfiguratorCall& call);
std::string ClaudeOptimize(ConfiguratorCall& call);
