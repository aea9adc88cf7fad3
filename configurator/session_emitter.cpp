#include "configurator/session_emitter.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "configurator/claude_paths.h"
#include "configurator/config_file_write.h"
#include "configurator/skill_order.h"
#include "support/json.h"
#include "support/time.h"
#include "support/utf8.h"

namespace {

struct LoadedSkill {
  std::string name;
  std::string text;  // SKILL.md as read
};

std::string SkillPath(const std::string& name) { return ClaudeSkillsDir() + "/" + name + "/SKILL.md"; }

// The header's first line names each skill once: all of them while they
// fit, else the first ones and how many more there are (cut > 0): "a, b and
// 3 more", or "and 5 more" when none is named. Its second line says which
// bodies are in force: all of them only when every body is inlined; a skill
// given as a pointer line is not loaded, and the agent is told to read it.
std::string CutTail(std::size_t cut) { return " and " + std::to_string(cut) + " more"; }
enum class Bodies { kAllInlined, kSomePointed };
std::string Header(std::size_t count, const std::string& ts, const std::string& names, std::size_t cut,
                   Bodies bodies) {
  return "SESSION START -- Marrowin skillifier chain-loaded " + std::to_string(count) + " module(s) at " + ts + ": " +
         names + (cut > 0 ? CutTail(cut).substr(names.empty() ? 1 : 0) : "") +
         (bodies == Bodies::kAllInlined
              ? ".\nThese skill bodies are LOADED and ACTIVE for this session (Marrowin command surface + memory "
                "discipline + firewall). Recall persistent memory before assuming a fresh start."
              : ".\nOnly the skill bodies inlined below are LOADED and ACTIVE for this session; any other skill is "
                "given by its SKILL.md path only: read it before relying on it. Recall persistent memory before "
                "assuming a fresh start.");
}

constexpr std::string_view kSectionOpen = "\n\n===== SKILL: ";
constexpr std::string_view kSectionClose = " =====\n";
std::string Section(const LoadedSkill& skill) {
  return std::string(kSectionOpen) + skill.name + std::string(kSectionClose) + skill.text;
}
std::size_t SectionSize(const LoadedSkill& skill) {
  return kSectionOpen.size() + skill.name.size() + kSectionClose.size() + skill.text.size();
}

// The skills that are not inlined: one line giving the skills folder, then
// one short line per skill relative to it, and when those do not all fit,
// one line with the folder and how many are left out.
std::string PointerIntro(const std::string& skillsDir) {
  return "\n\n===== NOT INLINED: read <name>/SKILL.md in " + skillsDir + " =====";
}
std::string Pointer(const LoadedSkill& skill) { return "\n" + skill.name + "/SKILL.md"; }
std::string LeftOut(std::size_t left, const std::string& skillsDir) {
  return "\n... and " + std::to_string(left) + " more, each at " + skillsDir + "/<name>/SKILL.md";
}

// Claude Code drops a context past its limit whole, so every part competes
// for the same bytes, in this order: the header's fixed text and the lines
// that point at the skills folder, the firewall (first in load order), the
// header's names, the other skills whole in load order (from the first one
// that does not fit none is pulled forward), then pointer lines.
void Compose(const std::vector<LoadedSkill>& skills, const std::string& ts, EmittedContext& out) {
  const std::size_t n = skills.size();
  std::string names;
  std::size_t whole = 0;
  for (std::size_t i = 0; i < n; ++i) {
    names += (i > 0 ? ", " : "") + skills[i].name;
    whole += SectionSize(skills[i]);
  }
  out.header = Header(n, ts, names, 0, Bodies::kAllInlined);
  if (out.header.size() + whole <= kHookContextLimit) {
    out.context = out.header;
    for (const LoadedSkill& skill : skills) out.context += Section(skill);
    return;
  }

  // Sizes below are upper bounds: the cut header's tail (in its longer form,
  // after a name) and the left-out line are measured with every skill
  // counted as left out; the names are counted as they are added.
  const std::string skillsDir = ToValidUtf8(ClaudeSkillsDir());
  const std::size_t fixed = std::max(Header(n, ts, "", 0, Bodies::kAllInlined).size(),
                                     Header(n, ts, "", 0, Bodies::kSomePointed).size()) + CutTail(n).size() + PointerIntro(skillsDir).size() +
                            LeftOut(n, skillsDir).size();
  const std::size_t budget = fixed < kHookContextLimit ? kHookContextLimit - fixed : 0;
  std::size_t used = 0;
  const auto fits = [&](std::size_t size) {
    if (used + size > budget) return false;
    used += size;
    return true;
  };

  std::size_t inlined = 0;
  if (n > 0 && skills[0].name == "firewall" && fits(SectionSize(skills[0]))) inlined = 1;
  std::size_t named = 0;
  names.clear();
  for (; named < n && fits(skills[named].name.size() + (named > 0 ? 2 : 0)); ++named)
    names += (named > 0 ? ", " : "") + skills[named].name;
  if (inlined == 1 || (n > 0 && skills[0].name != "firewall"))
    while (inlined < n && fits(SectionSize(skills[inlined]))) ++inlined;

  out.header = Header(n, ts, names, n - named, inlined == n ? Bodies::kAllInlined : Bodies::kSomePointed);
  out.context = out.header;
  for (std::size_t i = 0; i < inlined; ++i) out.context += Section(skills[i]);
  if (inlined == n) return;
  std::size_t pointed = inlined;
  std::string pointers;
  for (; pointed < n && fits(Pointer(skills[pointed]).size()); ++pointed) pointers += Pointer(skills[pointed]);
  out.context += pointers.empty() ? "\n" : PointerIntro(skillsDir) + pointers;
  if (pointed < n) out.context += LeftOut(n - pointed, skillsDir);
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

  EmittedContext out;
  Compose(skills, ts, out);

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
