// The session-start context: a header line, then every enabled skill's
// SKILL.md in load order, wrapped in the JSON that Claude Code takes from a
// SessionStart hook. Backs the "skillify" word, claude.emit-context (the
// hook's first rung) and the doctor's evidence. Reads files only and links
// nothing heavy, so the front door runs it without starting the engine.
#pragma once

#include <string>

// Claude Code keeps a hook's context whole up to this many characters and
// turns a longer one into a file and a short preview, so no skill reaches
// the model. The context stays within it (counted in bytes, never fewer
// than characters) however many skills there are: the firewall whole, the
// header naming each skill once, more skills whole while they fit, then a
// short line per skill relative to the skills folder, and when even those
// do not fit, one line with how many are left out.
inline constexpr std::size_t kHookContextLimit = 10000;

struct EmittedContext {
  std::string hookJson;  // the hook output, one line, no newline
  std::string header;    // the first lines of the context
  std::string context;   // header and sections, unescaped
};

// Builds the hook output; with writeLastLoad, also rewrites last_load.json
// (what this session start loaded, and what could not be read).
EmittedContext SessionStartEmitter(bool writeLastLoad);

// The "skillify" word: the hook output and one LF on standard output, and
// last_load.json written. 0, or 1 when standard output could not take it.
int RunSkillifyCommand();
