#include "interpreter/family_table.h"

#include <atomic>
#include <utility>

#include "interpreter/console.h"
#include "interpreter/line_router.h"

namespace {

struct FamilyRow {
  VerbFamily family;
  // The namespace written into the turn text by the wrapper frame; null for
  // families that are not framed here.
  const char* turnNamespace;
  // The name a line uses for the family, quoted when it is not built.
  const char* name;
};

// In the order of VerbFamily.
constexpr FamilyRow kFamilies[] = {
    {VerbFamily::Fs, "fs", "fs"},
    {VerbFamily::Fsraw, "fsraw", "fsraw"},
    {VerbFamily::Fsvctl, "fsvctl", "fsvctl"},
    {VerbFamily::Fsmk, "fsmk", "fsmk"},
    {VerbFamily::Fslock, "fslock", "fslock"},
    {VerbFamily::Fsstat, "fsstat", "fsstat"},
    {VerbFamily::Fssys, "fssys", "fssys"},
    {VerbFamily::Config, "config", "config"},
    {VerbFamily::Claude, "claude", "claude"},
    {VerbFamily::Callsigns, "callsigns", "callsigns"},
    {VerbFamily::Memory, nullptr, "memory"},
    {VerbFamily::Task, nullptr, "task"},
    {VerbFamily::Work, nullptr, "work"},
    {VerbFamily::Bots, nullptr, "bots"},
    {VerbFamily::Grep, nullptr, "grep"},
    {VerbFamily::Spawn, nullptr, "spawn"},
    {VerbFamily::Watch, nullptr, "watch"},
    {VerbFamily::Unwatch, nullptr, "unwatch"},
    {VerbFamily::Watches, nullptr, "watches"},
    {VerbFamily::Dir, nullptr, "dir"},
    {VerbFamily::Enroll, nullptr, "enroll"},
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
  return FamilyNotBuiltReply(family);
}

bool FamilyInstalled(VerbFamily family) { return gHandlers[static_cast<std::size_t>(family)].load() != nullptr; }

std::string FamilyNotBuiltReply(VerbFamily family) {
  return std::string("ERROR: ") + RowOf(family).name + " is not available in this build";
}

std::string RunFamilyVerb(Console& console, VerbFamily family, const std::string& verb, const std::string& args) {
  const FamilyRow& row = RowOf(family);
  if (row.turnNamespace == nullptr) return CallFamilyHandler(console, family, verb, args);
  NestingFrame frame(console);
  std::string reply = CallFamilyHandler(console, family, verb, args);
  std::string turn = std::string(row.turnNamespace) + ":" + verb;
  if (!args.empty()) turn += " " + args;
  return RecordCommandResult(console, turn, std::move(reply));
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
