#include "configurator/claude_family.h"

#include "configurator/claude_verbs.h"
#include "configurator/configurator_call.h"
#include "interpreter/family_table.h"
#include "support/text.h"

namespace {

// The families of dotted verbs; each answers a sub-verb it does not know
// in its own words.
struct PrefixFamily {
  const char* prefix;
  std::string (*unknown)(ConfiguratorCall& call, const std::string& sub);
};

std::string UnknownSub(const char* family, const std::string& sub) {
  return ErrorPrefix(std::string("unknown ") + family + " verb '" + sub + "'");
}

const PrefixFamily kPrefixFamilies[] = {
    {"md.", [](ConfiguratorCall&, const std::string& sub) { return UnknownSub("md", sub); }},
    {"skills.", [](ConfiguratorCall&, const std::string& sub) { return UnknownSub("skills", sub); }},
    {"init.", [](ConfiguratorCall&, const std::string& sub) { return UnknownSub("init", sub); }},
    {"loadout.", [](ConfiguratorCall&, const std::string&) { return ErrorPrefix("unknown loadout verb"); }},
    {"profile.", [](ConfiguratorCall& call, const std::string&) { return ClaudeProfile(call); }},
};

// Whether this call would write: the apply flag of a mutating verb, or the
// forms that commit without it.
bool Commits(const ConfiguratorCall& call, const VerbRow& row) {
  if (call.verb == "doctor") return call.Has("fix");
  if (call.verb == "reset") return call.Has("confirm");
  if (call.verb == "backups") return ToLowerCopy(call.Word(0)) == "now";
  return row.mutating && call.apply;
}

std::string UnknownVerb(const ConfiguratorCall& call) {
  return ErrorPrefix("unknown claude verb '" + call.verb + "'.\n") +
         call.Paint(Role::kNote, "try: claude.help \xc2\xb7 claude.doctor \xc2\xb7 claude.show \xc2\xb7 config.modules") +
         "\n" +
         call.Paint(Role::kNote,
                    "(a real Claude Code launch is `spawn claude [model]`; forced passthrough is `! claude ...`)");
}

// The verbs that rewrite the list files and the preferences, run whole
// (preview included) under the configuration lock: apply-prefs,
// skills.order and every loadout verb, an unknown loadout.* one included.
bool TakesConfigLock(const std::string& verb) {
  return verb == "apply-prefs" || verb == "skills.order" || verb == "loadout" || HasPrefix(verb, "loadout.");
}

std::string DispatchVerb(ConfiguratorCall& call) {
  if (call.verb.empty()) return ClaudeHelp(call);
  // "init" alone is the hook status.
  const VerbRow* row = FindClaudeVerb(call.verb == "init" ? "init.status" : call.verb);
  if (row != nullptr) {
    if (Commits(call, *row) && !MayCommitConfiguration(call.console)) return CommitRefusal("claude." + call.verb);
    return row->run(call);
  }
  for (const PrefixFamily& family : kPrefixFamilies) {
    if (HasPrefix(call.verb, family.prefix)) {
      if (call.apply && !MayCommitConfiguration(call.console)) return CommitRefusal("claude." + call.verb);
      return family.unknown(call, call.verb.substr(std::string(family.prefix).size()));
    }
  }
  return UnknownVerb(call);
}

std::string Dispatch(ConfiguratorCall& call) {
  if (!TakesConfigLock(call.verb)) return DispatchVerb(call);
  const ClaudeConfigLock lock;
  if (!lock.Held()) return ErrorPrefix(lock.Refusal());
  return DispatchVerb(call);
}

}  // namespace

std::string ClaudeConfigurator(Console& console, const std::string& verb, const std::string& args) {
  try {
    ConfiguratorCall call(console, verb, args);
    return Dispatch(call);
  } catch (const std::exception& failure) {
    return ErrorPrefix(std::string("claude.") + Trim(verb) + " failed: " + failure.what());
  }
}

void InstallClaudeFamily() { InstallFamilyHandler(VerbFamily::Claude, ClaudeConfigurator); }
