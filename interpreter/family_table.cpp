#include "interpreter/family_table.h"

#include <atomic>

#include "interpreter/console.h"
#include "interpreter/line_router.h"
#include "support/text.h"

namespace {

// Verbs of the configurator families are compared trimmed and lower-cased,
// and their replies name the verb in that form.
std::string Normalised(const std::string& verb) { return ToLowerCopy(Trim(verb)); }

std::string UnknownFs(const std::string& verb, const std::string&) {
  return "ERROR: unknown fs op '" + verb +
         "' (cat|rm|move|copy|restore). Use fsmk: to create, fsvctl: for checkout/checkin/log/diff/revert, "
         "fsraw: for a direct OS op.";
}
std::string UnknownFsraw(const std::string& verb, const std::string&) {
  return "ERROR: unknown fsraw op '" + verb + "' (copy|move|remove)";
}
std::string UnknownFsvctl(const std::string& verb, const std::string&) {
  return "ERROR: unknown fsvctl function '" + verb + "' (checkout|checkin|revert|diff|log|open|timeline|emit)";
}
std::string UnknownFsmk(const std::string& verb, const std::string&) {
  return "ERROR: unknown fsmk op '" + verb + "' (file|dir)";
}
std::string UnknownFslock(const std::string& verb, const std::string&) {
  return "ERROR: unknown fslock op '" + verb + "' (status|toggle|transfer)";
}
std::string UnknownFsstat(const std::string& verb, const std::string&) {
  return "ERROR: unknown fsstat op '" + verb + "' (exists|version|ls|stores|paths)";
}
std::string UnknownFssys(const std::string& verb, const std::string&) {
  return "ERROR: unknown fssys op '" + verb +
         "' (author|dump|reload|flush|turndepth|turns|promote|actionrun|policy|checkpoint)";
}
std::string UnknownConfig(const std::string& verb, const std::string&) {
  return "ERROR: unknown config verb '" + Normalised(verb) + "'. Try: config.help";
}
std::string UnknownClaude(const std::string& verb, const std::string&) {
  return "ERROR: unknown claude verb '" + Normalised(verb) +
         "'.\ntry: claude.help \xc2\xb7 claude.doctor \xc2\xb7 claude.show \xc2\xb7 config.modules\n"
         "(a real Claude Code launch is `spawn claude [model]`; forced passthrough is `! claude ...`)";
}
std::string UnknownCallsigns(const std::string& verb, const std::string&) {
  return "ERROR: unknown callsigns verb '" + Normalised(verb) +
         "'.\ntry: callsigns.help \xc2\xb7 callsigns.list \xc2\xb7 callsigns.create <name> --personality "
         "\"\xe2\x80\xa6\"";
}
std::string UnknownMemory(const std::string& verb, const std::string&) {
  return "ERROR: unknown memory verb '" + Normalised(verb) + "'";
}
std::string UnknownTask(const std::string& verb, const std::string&) {
  return "ERROR: unknown task verb '" + verb + "' (create|leaf|state|token|assign|advance|complete|archive)";
}
std::string UnknownWork(const std::string& verb, const std::string&) {
  return "ERROR: unknown work verb '" + verb + "'";
}
std::string UnknownBots(const std::string&, const std::string& text) {
  std::string command = Trim(text);
  if (!command.empty() && command[0] == '.') command = Trim(command.substr(1));
  return "ERROR: unknown bots command '" + command + "' (try: bots.workers.add(<botname>) | bots.spawn())";
}
std::string MissingGrep(const std::string&, const std::string&) {
  return "ERROR: grep is not available in this build";
}
std::string MissingSpawn(const std::string&, const std::string&) {
  return "ERROR: spawn is not available in this build";
}
std::string MissingWatch(const std::string&, const std::string&) {
  return "ERROR: watch is not available in this build";
}
std::string MissingUnwatch(const std::string&, const std::string&) {
  return "ERROR: unwatch is not available in this build";
}
std::string MissingWatches(const std::string&, const std::string&) {
  return "ERROR: watches is not available in this build";
}
std::string MissingDir(const std::string&, const std::string&) {
  return "ERROR: dir is not available in this build";
}
std::string MissingEnroll(const std::string&, const std::string&) {
  return "ERROR: enroll is not available in this build";
}

struct FamilyRow {
  VerbFamily family;
  // The namespace written into the turn text by the wrapper frame; null for
  // families that are not framed here.
  const char* turnNamespace;
  std::string (*unknownVerb)(const std::string& verb, const std::string& args);
};

// In the order of VerbFamily.
constexpr FamilyRow kFamilies[] = {
    {VerbFamily::Fs, "fs", UnknownFs},
    {VerbFamily::Fsraw, "fsraw", UnknownFsraw},
    {VerbFamily::Fsvctl, "fsvctl", UnknownFsvctl},
    {VerbFamily::Fsmk, "fsmk", UnknownFsmk},
    {VerbFamily::Fslock, "fslock", UnknownFslock},
    {VerbFamily::Fsstat, "fsstat", UnknownFsstat},
    {VerbFamily::Fssys, "fssys", UnknownFssys},
    {VerbFamily::Config, "config", UnknownConfig},
    {VerbFamily::Claude, "claude", UnknownClaude},
    {VerbFamily::Callsigns, "callsigns", UnknownCallsigns},
    {VerbFamily::Memory, nullptr, UnknownMemory},
    {VerbFamily::Task, nullptr, UnknownTask},
    {VerbFamily::Work, nullptr, UnknownWork},
    {VerbFamily::Bots, nullptr, UnknownBots},
    {VerbFamily::Grep, nullptr, MissingGrep},
    {VerbFamily::Spawn, nullptr, MissingSpawn},
    {VerbFamily::Watch, nullptr, MissingWatch},
    {VerbFamily::Unwatch, nullptr, MissingUnwatch},
    {VerbFamily::Watches, nullptr, MissingWatches},
    {VerbFamily::Dir, nullptr, MissingDir},
    {VerbFamily::Enroll, nullptr, MissingEnroll},
};
constexpr std::size_t kFamilyCount = sizeof(kFamilies) / sizeof(kFamilies[0]);

constexpr bool RowsFollowTheEnum() {
  for (std::size_t i = 0; i < kFamilyCount; ++i) {
    if (static_cast<std::size_t>(kFamilies[i].family) != i) return false;
  }
  return true;
}
static_assert(RowsFollowTheEnum(), "a family's row must stand at its enum value");

// One slot per row; installing while another thread reads is safe.
std::atomic<FamilyHandler> gHandlers[kFamilyCount];

const FamilyRow& RowOf(VerbFamily family) { return kFamilies[static_cast<std::size_t>(family)]; }

}  // namespace

void InstallFamilyHandler(VerbFamily family, FamilyHandler handler) {
  gHandlers[static_cast<std::size_t>(family)].store(handler);
}

std::string CallFamilyHandler(Console& console, VerbFamily family, const std::string& verb, const std::string& args) {
  if (FamilyHandler handler = gHandlers[static_cast<std::size_t>(family)].load()) {
    return handler(console, verb, args);
  }
  return RowOf(family).unknownVerb(verb, args);
}

std::string RunFamilyVerb(Console& console, VerbFamily family, const std::string& verb, const std::string& args) {
  const FamilyRow& row = RowOf(family);
  if (row.turnNamespace == nullptr) return CallFamilyHandler(console, family, verb, args);
  NestingFrame frame(console);
  const std::string reply = CallFamilyHandler(console, family, verb, args);
  std::string turn = std::string(row.turnNamespace) + ":" + verb;
  if (!args.empty()) turn += " " + args;
  return RecordCommandResult(console, turn, reply);
}

std::string RunFsVerb(Console& console, const std::string& verb, const std::string& args) {
  return RunFamilyVerb(console, VerbFamily::Fs, verb, args);
}
std::string RunFsrawVerb(Console& console, const std::string& verb, const std::string& args) {
  return RunFamilyVerb(console, VerbFamily::Fsraw, verb, args);
}
std::string RunFsvctlVerb(Console& console, const std::string& verb, const std::string& args) {
  return RunFamilyVerb(console, VerbFamily::Fsvctl, verb, args);
}
std::string RunFsmkVerb(Console& console, const std::string& verb, const std::string& args) {
  return RunFamilyVerb(console, VerbFamily::Fsmk, verb, args);
}
std::string RunFslockVerb(Console& console, const std::string& verb, const std::string& args) {
  return RunFamilyVerb(console, VerbFamily::Fslock, verb, args);
}
std::string RunFsstatVerb(Console& console, const std::string& verb, const std::string& args) {
  return RunFamilyVerb(console, VerbFamily::Fsstat, verb, args);
}
std::string RunFssysVerb(Console& console, const std::string& verb, const std::string& args) {
  return RunFamilyVerb(console, VerbFamily::Fssys, verb, args);
}
std::string ConfigFamilyWrapper(Console& console, const std::string& verb, const std::string& args) {
  return RunFamilyVerb(console, VerbFamily::Config, verb, args);
}
std::string ClaudeFamilyWrapper(Console& console, const std::string& verb, const std::string& args) {
  return RunFamilyVerb(console, VerbFamily::Claude, verb, args);
}
std::string CallsignsFamilyWrapper(Console& console, const std::string& verb, const std::string& args) {
  return RunFamilyVerb(console, VerbFamily::Callsigns, verb, args);
}
