#include "interpreter/plain_dispatcher.h"

#include <cstdint>
#include <vector>

#include "interpreter/console.h"
#include "interpreter/family_table.h"
#include "interpreter/guided_footer.h"
#include "interpreter/help_registry.h"
#include "interpreter/manual.h"
#include "interpreter/model_choice.h"
#include "interpreter/plain_lock_verbs.h"
#include "interpreter/script_services.h"
#include "interpreter/shell_runner.h"
#include "interpreter/syntax_tree.h"
#include "interpreter/translator.h"
#include "interpreter/word_list.h"
#include "support/reply_facts.h"
#include "support/text.h"

namespace {

// How many of the following plain lines are still in raw mode (0 to 999).
// Only PlainDispatcher touches it, one line at a time.
std::int32_t gRawCounter = 0;

const char kCookedReply[] = "ok  oo  — cooked; back to versioned.";

using FamilyWrapper = std::string (*)(Console&, const std::string& verb, const std::string& args);

struct VcNamespaceRow {
  int code;
  const char* words;
  FamilyWrapper family;
};

constexpr VcNamespaceRow kVcNamespaces[] = {
    {1, "versioncontrol vctl vc sourcecontrol", RunFsvctlVerb},
    {2, "filesystem fs", RunFsVerb},
    {3, "raw os fsraw", RunFsrawVerb},
    {4, "mk fsmk", RunFsmkVerb},
    {5, "fslock concurrency", RunFslockVerb},
    {6, "inspect stat info fsstat", RunFsstatVerb},
    {7, "system session sys fssys admin", RunFssysVerb},
};

// A dotted family: "<name>.<sub-verb> args" or "<name> .<sub-verb> args".
struct DottedFamilyRow {
  const char* name;
  std::string (*call)(Console&, const std::string& subVerb, const std::string& args);
};

std::string CallMemory(Console& c, const std::string& verb, const std::string& args) {
  return CallFamilyHandler(c, VerbFamily::Memory, verb, args);
}
std::string CallTask(Console& c, const std::string& verb, const std::string& args) {
  return CallFamilyHandler(c, VerbFamily::Task, verb, args);
}
std::string CallWork(Console& c, const std::string& verb, const std::string& args) {
  return CallFamilyHandler(c, VerbFamily::Work, verb, args);
}

constexpr DottedFamilyRow kDottedFamilies[] = {
    {"memory", CallMemory},
    {"task", CallTask},
    {"work", CallWork},
    {"config", ConfigFamilyWrapper},
    {"claude", ClaudeFamilyWrapper},
    {"callsigns", CallsignsFamilyWrapper},
};

// The file words of a plain line; each takes the text after the word.
struct FileWordRow {
  const char* words;
  std::string (*run)(Console&, const std::string& args);
};

std::string CallGrep(Console& c, const std::string& a) { return CallFamilyHandler(c, VerbFamily::Grep, "", a); }
std::string CallStats(Console& c, const std::string& a) { return RunFssysVerb(c, "stats", a); }
std::string CallWatch(Console& c, const std::string& a) { return CallFamilyHandler(c, VerbFamily::Watch, "", a); }
std::string CallUnwatch(Console& c, const std::string& a) {
  return CallFamilyHandler(c, VerbFamily::Unwatch, "", a);
}
std::string CallWatches(Console& c, const std::string&) { return CallFamilyHandler(c, VerbFamily::Watches, "", ""); }
std::string CallDir(Console& c, const std::string& a) { return CallFamilyHandler(c, VerbFamily::Dir, "", a); }

constexpr FileWordRow kFileWords[] = {
    {"grep", CallGrep},       {"stats perf", CallStats},    {"watch", CallWatch},   {"unwatch", CallUnwatch},
    {"watches watched", CallWatches}, {"manual man", ManualCommand}, {"dir ls", CallDir},
};

constexpr const char* kFileSearchWords = "files globgetfilekeyword findfiles filesearch getfiles glob globfind findglob";

// The first word of the text and the trimmed text after it.
void SplitFirstWord(const std::string& text, std::string& word, std::string& rest) {
  const std::size_t blank = text.find_first_of(" \t");
  word = text.substr(0, blank);
  rest = blank == std::string::npos ? std::string() : Trim(text.substr(blank + 1));
}

bool AllDigits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The raw switch for "raw" and a rest that is empty, a count or "off"; empty
// for any other rest (the line is then not a switch).
std::string RawSwitch(const std::string& rest) {
  if (rest.empty()) {
    gRawCounter = 1;
    return "RAW1 — next command runs raw (unversioned). Cook out: mw";
  }
  if (rest == "off") {
    gRawCounter = 0;
    return kCookedReply;
  }
  if (!AllDigits(rest)) return std::string();
  std::int32_t count = 0;
  for (char c : rest) {
    count = count * 10 + (c - '0');
    if (count > 999) {
      count = 999;
      break;
    }
  }
  gRawCounter = count;
  if (count == 0) return kCookedReply;
  const std::string n = std::to_string(count);
  return "RAW" + n + " — next " + n + " commands run raw (unversioned). Cook out: mw / cooked / raw 0.";
}

// The search terms of a file-search line: the whole text, or each "(...)"
// group in turn ("" and ".." mean "*"); "*" when there are none.
std::vector<std::string> SearchTerms(const std::string& text) {
  std::vector<std::string> terms;
  if (text.find('(') == std::string::npos) {
    if (!text.empty()) terms.push_back(text);
  } else {
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t open = text.find('(', at);
      if (open == std::string::npos) break;
      const std::size_t close = text.find(')', open + 1);
      if (close == std::string::npos) break;
      std::string term = Trim(text.substr(open + 1, close - open - 1));
      terms.push_back(term.empty() || term == ".." ? "*" : term);
      at = close + 1;
    }
  }
  if (terms.empty()) terms.push_back("*");
  return terms;
}

// path("a") && keywords("b") && ... (or glob(...) for the glob words), run
// as a record query.
std::string FileSearch(Console& console, const std::string& word, const std::string& text) {
  const bool globs = WordInList(word, "glob globfind findglob");
  mrw::qnode* tree = nullptr;
  for (const std::string& term : SearchTerms(text)) {
    const char* function = globs ? "glob" : tree == nullptr ? "path" : "keywords";
    mrw::qnode* call = NewCallQnode(function, NewStringQnode(term));
    tree = tree == nullptr ? call : NewBinaryQnode(1, tree, call);
  }
  return RunQueryLine(console, tree);
}

// Steps of the dispatcher after which the guided hint may follow.
std::string HintedSteps(Console& console, const std::string& t, const std::string& v, const std::string& a) {
  if (WordInList(v, "enrollversioncontrol enrollinversioncontrol enroll")) {
    return CallFamilyHandler(console, VerbFamily::Enroll, "", a);
  }
  if (VcNamespaceCode(v) != 0) {
    std::string verb;
    std::string args;
    SplitFirstWord(a, verb, args);
    if (verb.empty()) {
      return "ERROR: Marrowin " + t.substr(0, t.find_first_of(" \t")) +
             " needs a verb (e.g. 'VersionControl checkout <path>..</path>')";
    }
    const VcNamespaceRow& row = kVcNamespaces[VcNamespaceCode(v) - 1];
    // fsvctl: reads its path from an element only: "VersionControl log
    // src/x.cpp" means that one bare path.
    if (row.family == RunFsvctlVerb && !args.empty() && args.find_first_of("< \t") == std::string::npos) {
      args = "<path>" + args + "</path>";
    }
    return row.family(console, verb, args);
  }
  return PlainTranslator(console, t);
}

}  // namespace

bool IsRawFileOpWord(const std::string& word) {
  return WordInList(word, "copy cp move mv rename remove rm del delete");
}

int VcNamespaceCode(const std::string& word) {
  for (const VcNamespaceRow& row : kVcNamespaces) {
    if (WordInList(word, row.words)) return row.code;
  }
  return 0;
}

std::string PlainDispatcher(Console& console, const std::string& line) {
  std::string t = Trim(line);

  // A pending answer to the model chooser ends here either way.
  const auto waiting = console.pendingSpawnChoice.find(console.currentIdentity);
  if (waiting != console.pendingSpawnChoice.end()) {
    const std::string model = ModelChoiceOf(t);
    if (!model.empty()) return LaunchChosenModel(console, model);
    console.pendingSpawnChoice.erase(waiting);
  }

  if (HasPrefix(t, "!")) return ShellOutputReply(console, Trim(t.substr(1)));

  std::string word;
  std::string rest;
  SplitFirstWord(t, word, rest);
  std::string prefix = ToLowerCopy(word);
  if (HasSuffix(prefix, ":")) prefix.pop_back();
  if (WordInList(prefix, "marrowin mrw nl")) {
    t = rest;
    SplitFirstWord(t, word, rest);
  }

  const std::string w = ToLowerCopy(word);
  if (WordInList(w, "cooked baked fried") || (w == "mw" && rest.empty())) {
    const bool wasRaw = gRawCounter > 0;
    gRawCounter = 0;
    return wasRaw ? kCookedReply : "already cooked (not in raw)";
  }
  if (w == "raw") {
    const std::string reply = RawSwitch(rest);
    if (!reply.empty()) return reply;
  } else if (gRawCounter > 0) {
    --gRawCounter;
    if (IsRawFileOpWord(w)) return RunFsrawVerb(console, w, rest);
  }

  const std::string lowered = ToLowerCopy(t);
  if (t.empty() || lowered == "help" || lowered == "commands" || t == "?") return HelpCommand(console, "");
  if (HasPrefix(lowered, "help ") || HasPrefix(lowered, "help:")) return HelpCommand(console, Trim(t.substr(5)));

  // From here on v is the first word of t, lowered, and a the text after it.
  const std::string& v = w;
  const std::string& a = rest;
  if (v == "bots" || HasPrefix(v, "bots.")) return CallFamilyHandler(console, VerbFamily::Bots, "", t.substr(4));
  if (v == "spawn") return CallFamilyHandler(console, VerbFamily::Spawn, "", a);
  for (const DottedFamilyRow& family : kDottedFamilies) {
    const std::string name = family.name;
    if (v != name && !HasPrefix(v, name + ".")) continue;
    std::string subVerb = v.size() > name.size() ? v.substr(name.size() + 1) : std::string();
    std::string args = a;
    if (subVerb.empty() && HasPrefix(a, ".")) SplitFirstWord(Trim(a.substr(1)), subVerb, args);
    return family.call(console, subVerb, args);
  }

  if (v == "fs.checkout" || v == "fs.checkin") return PlainLockVerb(console, v.substr(3), a);
  if (v == "fs" && (HasPrefix(a, ".checkout") || HasPrefix(a, ".checkin"))) {
    std::string operation;
    std::string operationText;
    SplitFirstWord(a.substr(1), operation, operationText);
    return PlainLockVerb(console, operation, operationText);
  }

  for (const FileWordRow& row : kFileWords) {
    if (!WordInList(v, row.words)) continue;
    if (WordInList(v, "dir ls") && (HoldsShellSyntax(a) || a.find('^') != std::string::npos)) break;
    return row.run(console, a);
  }
  if (WordInList(v, kFileSearchWords)) return FileSearch(console, v, a);

  std::string reply = HintedSteps(console, t, v, a);
  // A file's bytes that happen to begin "OK" are no answer to add to.
  if (console.guided && HasPrefix(reply, "OK") && !HasPrefix(reply, "OK: shell output:") &&
      !PeekReplyFacts(reply).bytes) {
    reply += NextStepHint(console, CanonicalVcVerb(t));
  }
  return reply;
}
