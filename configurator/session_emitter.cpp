#include "configurator/session_emitter.h"

#include <cstdio>
#include <vector>

#include "configurator/claude_paths.h"
#include "configurator/config_file_write.h"
#include "configurator/skill_order.h"
#include "support/json.h"
#include "support/text.h"
#include "support/time.h"
#include "support/utf8.h"

namespace {

struct LoadedSkill {
  std::string name;
  std::string text;  // SKILL.md as read
};

std::string SkillPath(const std::string& name) { return ClaudeSkillsDir() + "/" + name + "/SKILL.md"; }

std::string Header(const std::vector<std::string>& loaded, const std::vector<std::string>& pointed,
                   const std::string& ts) {
  std::string header = "SESSION START -- Marrowin skillifier chain-loaded " + std::to_string(loaded.size()) +
                       " module(s) at " + ts + ": " + JoinStrings(loaded, ", ") + ".";
  if (!pointed.empty()) header += " Not inlined (read their SKILL.md): " + JoinStrings(pointed, ", ") + ".";
  return header +
         "\nThese skill bodies are LOADED and ACTIVE for this session (Marrowin command surface + memory "
         "discipline + firewall). Recall persistent memory before assuming a fresh start.";
}

// The context with the first `inlined` skills whole and the rest as pointer
// lines.
std::string Context(const std::vector<LoadedSkill>& skills, std::size_t inlined, const std::string& ts,
                    std::string& header) {
  std::vector<std::string> names, pointed;
  for (std::size_t i = 0; i < skills.size(); ++i) {
    names.push_back(skills[i].name);
    if (i >= inlined) pointed.push_back(skills[i].name);
  }
  header = Header(names, pointed, ts);
  std::string context = header;
  for (std::size_t i = 0; i < skills.size(); ++i) {
    if (i < inlined) {
      context += "\n\n===== SKILL: " + skills[i].name + " =====\n" + skills[i].text;
    } else {
      context += "\n\n===== SKILL: " + skills[i].name + " (not inlined) ===== read " + SkillPath(skills[i].name);
    }
  }
  return context;
}

std::string QuotedList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) list += (i > 0 ? ", \"" : "\"") + JsonEscapeFull(names[i]) + "\"";
  return list;
}

}  // namespace

EmittedContext SessionStartEmitter(bool writeLastLoad) {
  std::vector<LoadedSkill> skills;
  std::vector<std::string> degraded;
  for (const std::string& name : ListEnabledSkillsInOrder()) {
    LoadedSkill skill{name, {}};
    // A skill longer than the whole context can only be a pointer line:
    // what lies past the limit is never read (a huge file must not stall
    // the session start).
    if (ReadRegularFile(SkillPath(name), skill.text, kHookContextLimit + 1)) {
      // The hook output is JSON: a stray byte in a text or a folder name
      // must not void the whole context.
      skill.text = ToValidUtf8(skill.text);
      skill.name = ToValidUtf8(skill.name);
      skills.push_back(std::move(skill));
    } else {
      degraded.push_back(name);
    }
  }
  const std::string ts = FormatDateTime(LocalDateTimeNow());

  // Whole sections in load order while the context fits; from the first one
  // that does not, pointer lines (a later small one is not pulled forward).
  EmittedContext out;
  for (std::size_t inlined = skills.size() + 1; inlined-- > 0;) {
    out.context = Context(skills, inlined, ts, out.header);
    if (out.context.size() <= kHookContextLimit) break;
  }

  if (writeLastLoad) {
    std::vector<std::string> names;
    for (const LoadedSkill& skill : skills) names.push_back(skill.name);
    for (std::string& name : degraded) name = ToValidUtf8(name);
    std::string record = "{\n  \"ts\": \"" + JsonEscapeFull(ts) + "\",\n  \"count\": " + std::to_string(names.size()) +
                         ",\n  \"modules\": [" + QuotedList(names) + "]";
    if (!degraded.empty()) record += ",\n  \"degraded\": [" + QuotedList(degraded) + "]";
    record += "\n}\n";
    WriteRecordFile(LastLoadJsonPath(), record);
  }
  out.hookJson = "{\"hookSpecificOutput\": {\"hookEventName\": \"SessionStart\", \"additionalContext\": \"" +
                 JsonEscapeFull(out.context) + "\"}}";
  return out;
}

int RunSkillifyCommand() {
  const std::string line = SessionStartEmitter(true).hookJson + "\n";
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}
