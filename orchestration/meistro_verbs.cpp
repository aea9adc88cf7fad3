#include "orchestration/meistro_verbs.h"

#include <optional>
#include <vector>

#include "chat/chat_bridges.h"
#include "chat/presence.h"
#include "orchestration/meistros.h"
#include "support/name_registry.h"
#include "support/orch_hook.h"
#include "support/text.h"
#include "worklanes/harness_hold.h"
#include "worklanes/harness_messages.h"
#include "worklanes/task_files.h"

namespace {

constexpr const char* kMeistroDash = " \xe2\x80\x94 ";

using Words = std::vector<std::string>;
// The reply, or nullopt when a name is refused (the verb's usage answers).
using VerbHandler = std::optional<std::string> (*)(const Words& words);

std::optional<std::string> New(const Words& w) {
  if (!IsMeistroName(w[0])) return std::nullopt;
  if (const std::string refusal = OwnHolderRefusal(w[0]); !refusal.empty()) return refusal;
  if (CreateMeistro(w[0]) == nullptr) return std::nullopt;
  return "meistro '" + w[0] + "' ready" + kMeistroDash + "joined 'orchestration'; orgs: programmer/reviewer/validator";
}

bool MemberNamesOk(const Words& w) { return IsMeistroName(w[0]) && IsCrewBotName(w[2]); }

std::optional<std::string> Crew(const Words& w) {
  if (!MemberNamesOk(w)) return std::nullopt;
  if (const std::string refusal = OwnHolderRefusal(w[2]); !refusal.empty()) return refusal;
  if (!AddCrewMember(w[0], w[1], w[2])) return "no such meistro or role";
  return w[2] + " added to " + w[0] + "/" + w[1] + kMeistroDash + "joined " + w[0] + "-crew";
}

std::optional<std::string> Uncrew(const Words& w) {
  if (!MemberNamesOk(w)) return std::nullopt;
  if (!RemoveCrewMember(w[0], w[1], w[2])) return "not found";
  return w[2] + " removed from " + w[0] + "/" + w[1];
}

std::optional<std::string> Status(const Words& w) {
  if (!MemberNamesOk(w)) return std::nullopt;
  const std::int32_t step = w.size() > 4 ? ReadTaskNumber(w[4]) : -1;
  if (!SetCrewStatus(w[0], w[1], w[2], ReadTaskNumber(w[3]), step)) return "no such meistro/role/bot";
  std::string reply = w[2] + " light -> " + w[3];
  if (step >= 0) reply += " step " + w[4];
  return reply;
}

std::optional<std::string> Delete(const Words& w) {
  if (!IsMeistroName(w[0])) return std::nullopt;
  if (!DeleteMeistro(w[0])) return "no such meistro";
  return "meistro " + w[0] + " torn down";
}

std::optional<std::string> List(const Words&) { return MeistrosJson(); }

struct VerbRow {
  const char* verb;
  const char* usage;  // empty for a verb without one
  const char* help;   // its part of the overview
  std::size_t words;  // the argument words it needs
  VerbHandler handler;
};

const VerbRow kVerbs[] = {
    {"new", "usage: meistro:new <name>", "new <name>", 1, New},
    {"crew", "usage: meistro:crew <meistro> <programmer|reviewer|validator> <bot>", "crew <m> <role> <bot>", 3,
     Crew},
    {"uncrew", "usage: meistro:uncrew <meistro> <role> <bot>", "uncrew <m> <role> <bot>", 3, Uncrew},
    {"status", "usage: meistro:status <meistro> <role> <bot> <0-6> [step]", "status <m> <role> <bot> <0-6> [step]", 4,
     Status},
    {"delete", "usage: meistro:delete <name>", "delete <name>", 1, Delete},
    {"list", "", "list", 0, List},
};

// Words separated by any whitespace (blank, TAB, CR, LF, VT, FF).
Words SplitWords(const std::string& text) {
  Words words;
  std::size_t at = 0;
  for (;;) {
    at = text.find_first_not_of(" \t\r\n\v\f", at);
    if (at == std::string::npos) return words;
    const std::size_t end = text.find_first_of(" \t\r\n\v\f", at);
    words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
}

// The reply to one line; takes ChatMutex through the hold, whose release
// writes what the verb changed.
std::string Reply(const std::string& line) {
  const std::string rest = Trim(line.substr(std::string("meistro:").size()));
  const std::size_t gap = rest.find_first_of(" \t");
  const std::string verb = ToLowerCopy(rest.substr(0, gap));
  const Words words = gap == std::string::npos ? Words{} : SplitWords(rest.substr(gap + 1));
  for (const VerbRow& row : kVerbs) {
    if (verb != row.verb) continue;
    if (words.size() < row.words) return row.usage;
    HarnessHold hold;
    return row.handler(words).value_or(row.usage);
  }
  return MeistroVerbsHelp();
}

// A retired bot leaves every crew it was in, of whichever meistros: the
// open pages get the whole list again.
void SaveAfterRetire() {
  if (StateLoading) return;
  SaveMeistros();
  if (OrchHookFilled()) FireOrchHook(kOrchMeistros, "", MeistrosJson());
}

}  // namespace

std::string MeistroVerbsHelp() {
  std::string help = "meistro verbs: ";
  for (const VerbRow& row : kVerbs) {
    if (&row != kVerbs) help += " | ";
    help += row.help;
  }
  return help;
}

void RunMeistroVerb(const std::string& sender, const std::string& line) {
  if (line.compare(0, 8, "meistro:") != 0) return;
  const std::string reply = Reply(line);
  HarnessHold hold;
  SendHarnessDm(sender, reply);
}

void InstallMeistros() {
  InstallChatVerbHandler("meistro", RunMeistroVerb);
  InstallRetireHook(SaveAfterRetire);
}
