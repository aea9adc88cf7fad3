// The built-in Claude Code skills and prompt, kept as text in the program:
// served over HTTP (/skills, /prompts), offered as MCP prompts and installed
// into Claude Code by the setup sequence. The tables are constant and built
// before any caller runs, so every thread may read them without a lock.
#pragma once

#include <string>

struct SkillRow {
  const char* name;
  const char* description;
  const char* body;       // the whole SKILL.md: front matter, then Markdown
  const char* extraName;  // a file installed beside SKILL.md, or null
  const char* extraBody;  // that file's text, or null
};

struct PromptRow {
  const char* name;
  const char* description;
  const char* body;
};

// The text of persistent-bot-loader's extra file, bootchooser.sh.
extern const char kBootChooserScript[];

// The nine skills in listing order, and the one prompt.
extern const SkillRow SkillTable[9];
extern const PromptRow PromptTable[1];

// Indexes outside the table (compared as unsigned) give the empty text, as
// do names that match no row exactly (case counts). A skill's text is the
// built-in one, as served to any client; the setup installs it rendered for
// its resident (RenderSkillFile), with that resident's port and folders.
int SkillCount();
std::string SkillNameAt(int i);
std::string SkillDescriptionAt(int i);
std::string SkillTextByName(const std::string& name);
int PromptCount();
std::string PromptNameAt(int i);
std::string PromptDescriptionAt(int i);
std::string PromptBodyByName(const std::string& name);

// {"skills":[{"name":..,"description":..},...]} and {"prompts":[...]}: the
// names and descriptions only.
std::string SkillsCatalogJson();
std::string PromptsCatalogJson();
