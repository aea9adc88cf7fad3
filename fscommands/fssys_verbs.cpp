// The fssys: family: housekeeping of the workspace. The help reference, the
// author stamped on new versions, a fingerprint of the active store, putting
// a file's working bytes and newest version back in step, the active store's
// policy, the caller's turn ring (listing, depth, promotion to actions and
// replay) and the checkpoint log.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "fscommands/checkpoint_file.h"
#include "fscommands/node_families.h"
#include "fscommands/policy_grammar.h"
#include "fscommands/verb_table.h"
#include "interpreter/console.h"
#include "interpreter/help_registry.h"
#include "script/actions.h"
#include "script/turn_lookup.h"
#include "script/turn_ring.h"
#include "support/roots.h"
#include "support/text.h"
#include "vcstore/enrolment_lists.h"
#include "vcstore/policy.h"
#include "vcstore/store.h"
#include "vcstore/watcher.h"

namespace {

std::string Help(VerbCall& call) { return FullHelpReference(call.console); }

// Only the person at this machine (the local console, or the command line
// forwarded by mw) renames the author of every store; a bot could otherwise
// stamp its edits with somebody else's name, as lock transfer rules out too.
std::string Author(VerbCall& call) {
  const std::string name = Trim(call.args);
  if (name.empty()) return "ERROR: usage  fssys:author <name>";
  const std::string& caller = call.console.currentIdentity;
  if (caller != "console" && caller != "cli") {
    return "ERROR: only the person at this machine (console or cli) may set the author; '" + caller + "' may not";
  }
  if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    return "ERROR: an author name holds no line break or NUL";
  }
  auto stamp = [&name](VcStore& store) {
    std::lock_guard<std::recursive_mutex> hold(store.lock);
    store.author = name;
  };
  if (call.console.defaultStore != nullptr) stamp(*call.console.defaultStore);
  for (auto& store : call.console.enrolledStores) stamp(*store);
  return "OK: author = " + name;
}

std::string Dump(VerbCall& call) {
  const std::string bytes = SerializeStore(*call.store);
  std::uint32_t h = 0;
  for (const char byte : bytes) h = h * 131u + static_cast<unsigned char>(byte);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08" PRIx32, h);
  return "OK: dump " + std::to_string(bytes.size()) + " bytes  checksum " + hex;
}

std::string Reload(VerbCall& call) {
  VcStore& store = *call.store;
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  mrw::iFileSystemObj* node = store.ResolveNode(call.path);
  if (node == nullptr) return "ERROR: no such node: " + call.path;
  if (!store.RestoreWorkingCopy(node)) return "ERROR: reload failed (not a file / no versions)";
  return "OK: reloaded working copy of " + call.path;
}

std::string Flush(VerbCall& call) {
  VcStore& store = *call.store;
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  mrw::iFileSystemObj* node = store.ResolveNode(call.path);
  if (node == nullptr) return "ERROR: no such node: " + call.path;
  if (node->kind != mrw::kFileKind) return "ERROR: flush failed (not a file / no versions)";
  auto& file = static_cast<mrw::File&>(*node);
  if (file.history.empty()) return "ERROR: flush failed (not a file / no versions)";
  file.history.back().bytes = file.workingBytes;
  return "OK: flushed working bytes into latest version of " + call.path;
}

std::string Stats(VerbCall& call) {
  static const std::string kDisabled = "interpreter stats disabled \xe2\x80\x94 rebuild with /DCollectStatistics";
  const std::string a = Trim(call.args);
  const std::string lower = ToLowerCopy(a);
  if (lower == "reset" || lower == "clear") return "OK: interpreter stats reset";
  if (HasPrefix(lower, "series")) return kDisabled;
  if (HasPrefix(lower, "tally")) {
    const std::string label = Trim(a.substr(5));
    return label.empty() ? "ERROR: usage  stats tally <label>" : "OK: " + label + " = 0";
  }
  if (HasPrefix(lower, "track")) {
    const std::string usage = "ERROR: usage  stats track <label> start|end|delta";
    const std::vector<std::string> words = SplitBlanks(a.substr(5));
    if (words.size() < 2) return usage;
    const std::string& label = words[0];
    const std::string action = ToLowerCopy(words[1]);
    if (action == "start") return "OK: " + label + " started";
    if (action == "end" || action == "stop") return "ERROR: '" + label + "' was never started";
    if (action == "delta") return "ERROR: no delta recorded for '" + label + "'";
    return usage;
  }
  return kDisabled;
}

std::string TurnDepth(VerbCall& call) { return SetTurnDepth(call.console, call.args); }

std::string Turns(VerbCall& call) { return ListTurnRing(CurrentTurnRing(call.console)); }

std::string Promote(VerbCall& call) {
  const std::vector<std::string> words = SplitBlanks(call.args);
  if (words.size() < 3) {
    return "ERROR: usage  fssys:promote <name> <seqA> <seqB>   (or script:  promote(name, a..b))";
  }
  return PromoteAction(call.console, words[0], std::atoi(words[1].c_str()), std::atoi(words[2].c_str()));
}

std::string ActionRun(VerbCall& call) { return RunAction(call.console, Trim(call.args)); }

std::string Checkpoint(VerbCall& call) { return RunCheckpoint(Trim(call.args), call.console.currentIdentity); }

std::string Policy(VerbCall& call) {
  VcStore& store = *ActiveStore(call.console);
  const bool enrolled = call.console.activeStore != nullptr;
  const std::string root = store.GetDiskRoot();
  const std::string label = enrolled ? root : "[internal] " + root;
  const std::string a = Trim(call.args);
  VcPolicy policy;
  {
    std::lock_guard<std::recursive_mutex> hold(store.lock);
    policy = store.policy;
  }
  if (a.empty() || ToLowerCopy(a) == "show") {
    return "OK: policy [" + FormatPolicy(policy) + "] on " + label +
           "\n  set: fssys:policy scope=all|edited  ext=none|only:<.e,..>|allbut:<.e,..>  watch=on|off  (bare "
           "only/allbut = built-in defaults; one flag set per enrolled dir)";
  }
  std::string error;
  if (!ParsePolicy(a, policy, error)) {
    return "ERROR: " + error + "  (flags: scope=all|edited  ext=none|only:<.e,..>|allbut:<.e,..>  watch=on|off)";
  }
  store.SetPolicy(policy);
  if (policy.watch) StartWatcher(store);
  const std::uint64_t dropped = store.ReconcileStrandedLocks();
  std::string reply = "OK: policy now [" + FormatPolicy(policy) + "] on " + label;
  if (dropped != 0) {
    reply += "\n  " + std::to_string(dropped) + " file(s) left VC under the new rules (mirror history kept)";
  }
  if (enrolled) {
    // The list is what start-up re-enrolment reads: say so when it kept the
    // old policy.
    reply += SaveEnrolledDirs(root, FormatPolicy(policy))
                 ? "\n  persisted to " + DataVcDirsConfigPath()
                 : "\n  WARNING: could not update " + DataVcDirsConfigPath() +
                       " \xe2\x80\x94 the next start re-enrolls with the old policy";
  }
  return reply;
}

constexpr VerbRow kFssysRows[] = {
    {{"help", "?", "commands", "man", "manifest"}, ArgForm::Text, 0, "", false, 0, Help},
    {{"author", "setauthor", "iam", "whoami"}, ArgForm::Text, 0, "<name>", true, 0, Author},
    {{"dump", "serialize", "snapshot"}, ArgForm::Text, 0, "", true, 0, Dump},
    {{"reload"}, ArgForm::NamedPath, 1, "<path>", true, 1, Reload},
    {{"flush", "save"}, ArgForm::NamedPath, 1, "<path>", true, 1, Flush},
    {{"stats", "perf"}, ArgForm::Text, 0, "", false, 0, Stats},
    {{"turndepth"}, ArgForm::Text, 0, "<n>", true, 0, TurnDepth},
    {{"turns", "turnlog", "history"}, ArgForm::Text, 0, "", true, 0, Turns},
    {{"promote"}, ArgForm::Text, 0, "<name> <seqA> <seqB>", true, 0, Promote},
    {{"actionrun", "runaction"}, ArgForm::Text, 0, "<name>", true, 0, ActionRun},
    {{"policy", "vcpolicy", "flags"}, ArgForm::Text, 0, "", true, 0, Policy},
    {{"checkpoint", "ckpt"}, ArgForm::Text, 0, "", true, 0, Checkpoint},
};

constexpr FamilyTable kFssys{"fssys", "unknown fssys op", "", kFssysRows};

}  // namespace

std::string FssysVerbs(Console& console, const std::string& verb, const std::string& args) {
  return DispatchVerb(kFssys, console, verb, args);
}
