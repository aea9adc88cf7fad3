// The configurator preferences, claude-config.json under the data root's
// config folder: how the user wants Claude Code set up. Read by a tolerant
// text scan (hand edits, extra or reordered keys are fine), written back in
// one fixed eleven-line form. Nothing is cached: every verb reads anew.
#pragma once

#include <string>
#include <vector>

struct Prefs {
  std::string persona = "generic";
  std::string skillifier = "python";  // the session-start hook mode
  bool color = true;
  bool startupBoot = true;
  bool startupMcp = true;
  bool startupGui = false;
  std::vector<std::string> loadout;
  std::vector<std::string> skillOrder;
  std::vector<std::string> disabledSkills;
  std::string fileText;   // the file as read
  bool fromFile = false;  // the file could be read
};

// The defaults overlaid with what the preferences file says. Never fails.
Prefs ReadPrefs();

// The file text of a record: eleven lines, each ending in LF.
std::string RenderPrefsJson(const Prefs& prefs);

// true/false after the first quoted key's colon, before the next ",", "}"
// or LF; otherwise fallback.
bool JsonFindBool(const std::string& text, const std::string& key, bool fallback);

// ["a", "b"] with each item escaped; "[]" for none.
std::string JsonStringArray(const std::vector<std::string>& list);

// The quoted items between the first "[" after the quoted key and its "]",
// escapes decoded, so a list written by JsonStringArray reads back whole.
std::vector<std::string> JsonFindStringList(const std::string& text, const std::string& key);

// The local time "%04d-%02d-%02d %02d:%02d:%02d".
std::string LocalDateTimeString();
