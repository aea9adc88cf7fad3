#include "configurator/claude_verbs.h"

// In help order. Groups (the text before the first ".", else "core") print
// a heading whenever they change, so "core" heads five runs of rows.
const VerbRow kClaudeVerbs[kClaudeVerbCount] = {
    {"doctor", "[--fix]", "BIOS-POST health screen; --fix applies green-safe repairs", false, ClaudeDoctor},
    {"status", "", "one-line rollup for headers + scripts", false, ClaudeStatus},
    {"show", "[global|project|skills|hooks|mcp|loadout]",
     "assemble + print exactly what Claude will load next session", false, ClaudeShow},
    {"help", "", "this family manual (colorized)", false, ClaudeHelp},
    {"setup", "[--apply]", "one-command full setup/repair (skills+md+mcp+boot+hook+prefs)", true, ClaudeSetupVerb},
    {"backup", "[--apply] [--force]",
     "snapshot the PRE-configurator Claude state so claude.revert can restore it (captured once; the installer "
     "runs this instead of modifying)",
     true, ClaudeBackup},
    {"revert", "[--apply]",
     "restore Claude to its PRE-configurator state \xe2\x80\x94 undo everything the configurator did (CLAUDE.md, "
     "settings.json, MCP, boot, Marrowin skills)",
     true, ClaudeRevert},
    {"optimize", "[--apply]", "tidy the configuration + clear any detectable errors (green-safe pass)", true,
     ClaudeOptimize},
    {"bonestock", "[--apply]", "fix problems + reset to a BONE-STOCK Marrowin config", true, ClaudeBonestock},
    {"apply-prefs", "[--apply]", "apply the preferences file (loadout+order+startup+skillifier)", true,
     ClaudeApplyPrefs},
    {"md.get", "global|project", "print the current CLAUDE.md", false, ClaudeMdGet},
    {"md.set", "global|project <content> [--apply]", "replace the USER portion (managed block untouched)", true,
     ClaudeMdSet},
    {"md.append", "global|project <content> [--apply]", "append a user section", true, ClaudeMdAppend},
    {"md.heal", "[--apply]", "collapse duplicate managed blocks, preserve user content", true, ClaudeMdHeal},
    {"md.diff", "global|project", "diff current vs last backup", false, ClaudeMdDiff},
    {"gen", "claudemd|agentsmd|Marrowinmd|skill <name> [--apply]", "render a GOLD-STANDARD markdown artifact", true,
     ClaudeGen},
    {"agents", "[--apply]", "generate/refresh AGENTS.md (cross-agent standard) for the project", true, ClaudeAgents},
    {"skills", "", "table: name, origin, bytes, order, on/off, loaded-last-session", false, ClaudeSkills},
    {"skills.enable", "<name> [--apply]", "re-enable a disabled skill (SKILL.md.off -> SKILL.md)", true,
     ClaudeSkillsToggle},
    {"skills.disable", "<name> [--apply]", "disable a skill (rename to SKILL.md.off; never deletes)", true,
     ClaudeSkillsToggle},
    {"skills.add", "<name> [<summary>] [--apply]", "scaffold a NEW user skill with correct frontmatter", true,
     ClaudeSkillsAdd},
    {"skills.order", "[<name> <pos>] [--apply]", "show/set the middle-band load order (firewall pinned first)", true,
     ClaudeSkillsOrder},
    {"skills.sync", "[--apply]", "re-mirror the shipped skill set (user skills untouched)", true, ClaudeSkillsSync},
    {"init.status", "", "hook present? mode? interpreter? last_load fresh + count?", false, ClaudeInitStatus},
    {"init.install", "[--apply]", "(re)install the python skillifier (mode=python)", true, ClaudeInitMode},
    {"init.harden", "[--apply]", "switch to the mw-native fallback ladder (mode=mw)", true, ClaudeInitMode},
    {"init.heal", "[--apply]", "dedupe to exactly ONE SessionStart group for the active mode", true, ClaudeInitMode},
    {"init.test", "", "dry-run the emitter NOW: count, order, bytes, first report line", false, ClaudeInitTest},
    {"emit-context", "", "(plumbing) print the SessionStart additionalContext JSON, plain", false, ClaudeEmitContext},
    {"startup", "", "show boot/mcp/gui/workstyle startup state", false, ClaudeStartup},
    {"startup.set", "boot|gui|mcp on|off [--apply]", "toggle a startup option", true, ClaudeStartupSet},
    {"loadout", "", "the ordered memory-context recall list", false, ClaudeLoadout},
    {"loadout.add", "<ctx> [pos] [--apply]", "add a context to the recall list (list only)", true, ClaudeLoadoutAdd},
    {"loadout.remove", "<ctx> [--apply]", "remove a context from the list (context itself untouched)", true,
     ClaudeLoadoutRemove},
    {"loadout.order", "<ctx> <pos> [--apply]", "reorder the recall list", true, ClaudeLoadoutOrder},
    {"loadout.health", "", "probe each loadout context on disk (exists?) \xe2\x80\x94 read-only metadata stat", false,
     ClaudeLoadoutHealth},
    {"profile.save", "<name> [--apply]", "snapshot the whole surface to a profile", true, ClaudeProfile},
    {"profile.load", "<name> [--apply]", "diff + apply a saved profile", true, ClaudeProfile},
    {"profile.list", "", "list saved profiles", false, ClaudeProfile},
    {"profile.export", "<name>", "export a shareable human-readable profile .md", false, ClaudeProfile},
    {"profile.default", "[--apply]", "load the shipped-defaults profile (SET DEFAULT)", true, ClaudeProfile},
    {"backups", "[now|list]", "on-demand snapshot / list rolling backups", true, ClaudeBackups},
    {"undo", "[n] [--apply]", "restore the last applied action(s) from the journal", true, ClaudeUndo},
    {"reset", "[--confirm]", "THE BIG RED \xe2\x80\x94 repair to a clean managed state; never deletes user data", true,
     ClaudeReset},
};

const VerbRow* FindClaudeVerb(const std::string& verb) {
  for (const VerbRow& row : kClaudeVerbs)
    if (verb == row.verb) return &row;
  return nullptr;
}
