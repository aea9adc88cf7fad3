#include "configurator/markdown_generators.h"

#include <vector>

#include "configurator/autostart.h"
#include "configurator/callsign_files.h"
#include "configurator/claude_cli.h"
#include "configurator/configurator_call.h"
#include "configurator/hook_files.h"
#include "configurator/skill_order.h"
#include "platform/files.h"
#include "support/text.h"

namespace {

using Lines = std::vector<std::string>;

std::string Join(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void Section(Lines& out, const std::string& heading, const Lines& body) {
  out.push_back("");
  out.push_back(heading);
  out.push_back("");
  out.insert(out.end(), body.begin(), body.end());
}

Lines Fenced(const Lines& body) {
  Lines lines = {"```sh"};
  lines.insert(lines.end(), body.begin(), body.end());
  lines.push_back("```");
  return lines;
}

}  // namespace

std::string RenderClaudeMdTemplate(const std::string& project) {
  Lines out = {"# CLAUDE.md", "",
               "Guidance for Claude Code (and any agent) working in **" + project + "**. Keep this file",
               "short, current, and high-signal \xe2\x80\x94 it is loaded into every session."};
  Section(out, "## What this project is", {"_One paragraph: what it does, who it is for, the one thing to get right._"});
  Section(out, "## Build \xc2\xb7 test \xc2\xb7 run",
          Fenced({"# the exact commands \xe2\x80\x94 the ones you actually use", "# build:", "# test:", "# run:"}));
  Section(out, "## Layout", {"- `src/` \xe2\x80\x94 _\xe2\x80\xa6_", "- `docs/` \xe2\x80\x94 _\xe2\x80\xa6_"});
  Section(out, "## Conventions",
          {"- _Style / naming / the patterns to follow and the ones to avoid._",
           "- _Prefer editing existing modules over adding new ones._"});
  Section(out, "## Guardrails",
          {"- _What NOT to touch; what needs review; what is generated._",
           "- Ask before irreversible or wide-blast-radius changes."});
  Section(out, "## Marrowin",
          {"This project is configured with **Marrowin** \xe2\x80\x94 persistent memory, automatic",
           "version control, and a command grammar via the `mcp__Marrowin__*` tools.",
           "See `Marrowin.md` for the full manifest (skills, load order, startup).",
           "Run `mw claude.doctor` if the integration looks off."});
  return Join(out);
}

std::string RenderAgentsMd(const std::string& project) {
  Lines out = {"# AGENTS.md", "",
               "Instructions for coding agents working in **" + project + "**. This is the",
               "vendor-neutral companion to any tool-specific file (CLAUDE.md, etc.); when",
               "both exist, the tool-specific one wins on conflicts."};
  Section(out, "## Setup", Fenced({"# install deps / bootstrap the workspace"}));
  Section(out, "## Build & test", Fenced({"# build:", "# test (run this before proposing changes):", "# lint/format:"}));
  Section(out, "## Project map", {"- `src/` \xe2\x80\x94 _\xe2\x80\xa6_", "- `tests/` \xe2\x80\x94 _\xe2\x80\xa6_"});
  Section(out, "## Code style",
          {"- _Language(s), formatter, naming, import order._",
           "- Match the surrounding code; do not reformat unrelated lines."});
  Section(out, "## Making changes",
          {"1. Read before you write; prefer the smallest correct diff.", "2. Add/adjust tests for behavioural changes.",
           "3. Run the test + lint commands above and make them pass.",
           "4. Keep commits focused; write why, not just what."});
  Section(out, "## Do not",
          {"- Commit secrets, generated artifacts, or large binaries.",
           "- Touch _\xe2\x80\xa6generated/vendored paths\xe2\x80\xa6_ by hand."});
  Section(out, "## Safety & review",
          {"- Irreversible or wide-blast-radius steps need explicit human sign-off.",
           "- Surface assumptions; when unsure, ask."});
  return Join(out);
}

std::string RenderSkillMdTemplate(const std::string& name, const std::string& description) {
  std::string adjusted = description;
  if (!adjusted.empty()) {
    const char last = adjusted.back();
    if (last != '.' && last != '!' && last != '?') adjusted += ".";
  }
  if (adjusted.find("Use this") == std::string::npos && adjusted.find("use this") == std::string::npos) {
    adjusted += " Use this when _\xe2\x80\xa6the concrete trigger\xe2\x80\xa6_.";
  }
  Lines out = {"---", "name: " + name, "description: " + adjusted, "---", "", "# " + name, "",
               "_One-paragraph statement of what this skill gives the agent and the moment", "to reach for it._"};
  Section(out, "## When to use", {"- _Trigger 1_", "- _Trigger 2_"});
  Section(out, "## How", {"1. _Step\xe2\x80\xa6_", "2. _Step\xe2\x80\xa6_"});
  Section(out, "## Notes", {"- _Gotchas, invariants, links to deeper docs._"});
  return Join(out);
}

std::string RenderProjectManifestMd(const std::string& project, const LocalDateTime& now) {
  Lines out = {"# Marrowin.md \xe2\x80\x94 project manifest for **" + project + "**", "",
               "> Human-readable companion to `CLAUDE.md`: the Marrowin configuration this",
               "> project loads. Generated + kept in sync by `mw claude.gen Marrowinmd`.",
               "> _rendered " + FormatDateTime(now) + "_"};

  Lines skills = {"Firewall loads first (the reflex gate); persistent-bot-loader last; the",
                  "middle band follows `skill-order.cfg`.", "", "| # | skill | origin | state |", "|---|---|---|---|"};
  const std::vector<SkillDirEntry> scanned = ScanSkillDirs();
  auto originOf = [&scanned](const std::string& name) {
    for (const SkillDirEntry& entry : scanned)
      if (entry.name == name) return entry.shipped ? "shipped" : "user";
    return "user";
  };
  int number = 0;
  for (const std::string& name : ListEnabledSkillsInOrder())
    skills.push_back("| " + std::to_string(++number) + " | `" + name + "` | " + originOf(name) + " | on |");
  for (const SkillDirEntry& entry : scanned) {
    if (entry.enabled) continue;
    skills.push_back("| \xe2\x80\x93 | `" + entry.name + "` | " + (entry.shipped ? "shipped" : "user") + " | **off** |");
  }
  Section(out, "## Skills (load order)", skills);

  const std::vector<std::string> loadout = ReadLoadoutList();
  Lines pool;
  if (loadout.empty()) {
    pool.push_back("_none configured_ \xe2\x80\x94 `mw claude.loadout.add <ctx> --apply`.");
  } else {
    pool = {"Contexts a fresh session recalls first (names only \xe2\x80\x94 the contexts",
            "themselves live under `.Marrowin/.contexts` and are never touched here):", ""};
    for (std::size_t i = 0; i < loadout.size(); ++i) pool.push_back(std::to_string(i + 1) + ". `" + loadout[i] + "`");
  }
  Section(out, "## Default context loadout", pool);

  std::string exec;
  const bool boot = ReadAutostartValue(exec);
  const bool gui = boot && exec.find(" gui") != std::string::npos;
  const bool mcp = ReadMcpRegistration().state == McpRegistration::State::kOurs;
  std::string mode = ReadSkillifierMode();
  if (mode.empty()) mode = "python";
  Section(out, "## Startup",
          {std::string("- boot resident on login: **") + (boot ? "on" : "off") + "**",
           std::string("- GUI on boot: **") + (gui ? "on" : "off") + "**",
           std::string("- MCP server registered: **") + (mcp ? "yes" : "no") + "**",
           "- SessionStart skillifier mode: **" + mode + "**"});

  const std::vector<std::string> roster = ReadCallsignRoster();
  Lines crew;
  if (roster.empty()) {
    crew.push_back("_none yet_ \xe2\x80\x94 `mw callsigns.create <name> --personality \"\xe2\x80\xa6\" --apply`.");
  } else {
    crew = {"Named agents on this project's roster (each has its own memory context;",
            "its `.bot_wad.md` identity card loads via the duty protocol):", ""};
    for (const std::string& name : roster) {
      const bool wad = platform::Stat(BotWadPath(name)).kind == platform::FileKind::File;
      crew.push_back("- `" + name + "`" + (wad ? "" : " _(no wad yet)_"));
    }
  }
  Section(out, "## CallSigns (the named crew)", crew);

  Section(out, "## Modules (the configurator platform)",
          {"| id | category | status | summary |", "|---|---|---|---|",
           "| `claude` | runtime | active | Claude Code |", "| `callsigns` | identity | active | Marrowin CallSigns |",
           "| `Marrowin-memory` | memory-local | active | Marrowin Memory (local) |",
           "| `openclaw` | runtime | stub | OpenClaw |", "| `hermes` | runtime | stub | Hermes |",
           "| `mem0` | memory-saas | stub | mem0 (SaaS) |", "| `letta` | memory-saas | stub | Letta / MemGPT (SaaS) |",
           "| `langmem` | memory-saas | stub | LangMem (SaaS) |"});
  out.insert(out.end(),
             {"", "Memory is a **category choice**: local (private, on-device \xe2\x80\x94 ships in the box)",
              "or SaaS (honest inactive stubs). `mw config.modules` for the live view.", "", "---",
              "_Manage this config: `mw claude.doctor` \xc2\xb7 `mw claude.show` \xc2\xb7 `mw config.modules` \xc2\xb7 "
              "`mw callsigns.list`._"});
  return Join(out);
}

std::string RenderProjectManifestMd(const std::string& project) {
  return RenderProjectManifestMd(project, LocalDateTimeNow());
}

std::string ParseMarkdownKind(const std::string& kind, const std::string& subject) {
  if (kind == "claudemd") return RenderClaudeMdTemplate(subject);
  if (kind == "agentsmd") return RenderAgentsMd(subject);
  if (kind == "Marrowinmd") return RenderProjectManifestMd(subject);
  if (HasPrefix(kind, "skill:")) return RenderSkillMdTemplate(kind.substr(6), subject);
  return "ERROR: unknown markdown kind '" + kind + "'";
}
