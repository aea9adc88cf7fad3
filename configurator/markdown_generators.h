// The four starter documents the configurator writes for a project: its
// CLAUDE.md, AGENTS.md, the manifest Marrowin.md (a readable summary of how
// the configurator set the project up) and a new skill's SKILL.md. They
// only build text; the verbs that preview, write and back them up choose
// the targets.
#pragma once

#include <string>

#include "support/time.h"

// "claudemd", "agentsmd", "Marrowinmd" (case counts) with the project name
// as subject; "skill:<name>" with the description as subject; anything else
// "ERROR: unknown markdown kind '<kind>'".
std::string ParseMarkdownKind(const std::string& kind, const std::string& subject);

std::string RenderClaudeMdTemplate(const std::string& project);
std::string RenderAgentsMd(const std::string& project);
std::string RenderSkillMdTemplate(const std::string& name, const std::string& description);

// Reads the configurator's state (skills, loadout, autostart, MCP
// registration, hook mode, the roster); `now` is the rendering time shown.
std::string RenderProjectManifestMd(const std::string& project, const LocalDateTime& now);
std::string RenderProjectManifestMd(const std::string& project);
