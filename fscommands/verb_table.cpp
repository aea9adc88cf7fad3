#include "fscommands/verb_table.h"

#include <algorithm>
#include <string_view>

#include "fscommands/arguments.h"
#include "fscommands/name_resolution.h"
#include "fscommands/path_guard.h"
#include "interpreter/caller_place.h"
#include "interpreter/console.h"
#include "interpreter/typed_words.h"
#include "platform/deferred_syncs.h"
#include "support/caller_context.h"
#include "support/interpreter_wait.h"
#include "support/markup.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/served_port.h"
#include "support/text.h"
#include "vcstore/store.h"

namespace {

// A name written in quotes that holds nothing but white space names no
// file or folder, as an empty <path> element does not.
constexpr char kQuotedBlankRefusal[] = "ERROR: empty path: the quoted name names no file or folder; nothing done";

// How many of the words read are paths: the exact ones, else the first.
std::size_t PathWords(const VerbRow& row) { return row.exactPaths == 0 ? 1 : row.exactPaths; }

const VerbRow* FindRow(const FamilyTable& family, const std::string& verb) {
  for (const VerbRow& row : family.rows) {
    for (const char* name : row.names) {
      if (name != nullptr && verb == name) return &row;
    }
  }
  return nullptr;
}

// The refusal of the first unsafe path among the arguments read, or "".
// Every path (also a name that is resolved loosely, the first word at least)
// is refused with a control byte; an exact store path must also be a safe
// relative path whose place below the active store's root passes no link
// and is no special file.
// A path reached through its escaped spelling (`reached`) names a file the
// store already holds: its control bytes pass, the other checks stand.
std::string ExactPathRefusal(const VerbCall& call, const std::vector<bool>& reached, bool pathReached) {
  const std::size_t pathWords = PathWords(call.row);
  for (std::size_t i = 0; i < call.words.size() && i < pathWords; ++i) {
    if (!reached[i] && HoldsControlByte(call.words[i])) return StorePathRefusal(call.words[i]);
  }
  if (!pathReached && HoldsControlByte(call.path)) return StorePathRefusal(call.path);
  if (call.row.exactPaths == 0) return std::string();
  std::vector<std::string> exact;
  for (std::size_t i = 0; i < call.words.size() && i < call.row.exactPaths; ++i) exact.push_back(call.words[i]);
  if (!call.path.empty()) exact.push_back(call.path);
  const VcStore* active = call.store;
  for (const std::string& path : exact) {
    std::string refusal = HoldsControlByte(path) ? (IsSafeRelativePath(path) ? std::string() : StorePathRefusal(path))
                                                 : StorePathRefusal(path);
    if (refusal.empty() && active != nullptr) refusal = DiskPathRefusal(*active, path);
    if (!refusal.empty()) return refusal;
  }
  return std::string();
}

// Every exact path goes where the caller works (PlaceName) and is rewritten
// to its store path; all of them must land in one store, which becomes the
// verb's. A verb with no exact path acts on the caller's project, else the
// active store. The refusal of a path that lands nowhere, or "".
std::string PlaceExactPaths(VerbCall& call) {
  call.store = WorkingStore(call.console);
  if (call.row.exactPaths == 0) return std::string();
  std::vector<std::string*> exact;
  for (std::size_t i = 0; i < call.words.size() && i < call.row.exactPaths; ++i) exact.push_back(&call.words[i]);
  if (!call.path.empty()) exact.push_back(&call.path);
  VcStore* chosen = nullptr;
  for (std::string* path : exact) {
    NamePlace place = PlaceName(call.console, *path);
    if (!place.refusal.empty()) return place.refusal;
    if (chosen != nullptr && place.store != chosen) {
      return "ERROR: " + *exact.front() + " and " + *path + " lie in different projects";
    }
    chosen = place.store;
    *path = place.path;
  }
  if (chosen != nullptr) call.store = chosen;
  return std::string();
}

// The verbs that change a store: their success names the store it changed
// when more than one project is enrolled, since the caller's folder, not
// only the active store, decides which one that is. Those that write files
// also name it for a caller whose folder no project holds.
struct ChangingVerb {
  const char* space;
  const char* verb;  // canonical name; null: every verb of the family
  bool writesFiles;
};
constexpr ChangingVerb kChangingVerbs[] = {
    {"fsmk", nullptr, true},          {"fs", "rm", true},
    {"fs", "move", true},             {"fs", "copy", true},
    {"fs", "restore", true},          {"fslock", "toggle", false},
    {"fslock", "transfer", false},    {"fsvctl", "checkin", true},
    {"fsvctl", "revert", true},       {"fsvctl", "checkout", false},
};

const ChangingVerb* ChangingRow(const VerbCall& call) {
  for (const ChangingVerb& row : kChangingVerbs) {
    if (std::string_view(row.space) != call.family.space) continue;
    if (row.verb == nullptr || std::string_view(row.verb) == call.row.names[0]) return &row;
  }
  return nullptr;
}

bool ChangesAStore(const VerbCall& call) { return ChangingRow(call) != nullptr; }

bool WritesFiles(const VerbCall& call) {
  const ChangingVerb* row = ChangingRow(call);
  return row != nullptr && row->writesFiles;
}

// Whether the caller sent its folder and no enrolled project holds it.
bool CallerOutsideEveryProject(const VerbCall& call) {
  return !CallerContext::Cwd().empty() && CallerStore(call.console) == nullptr;
}

// A change that a caller which must work in a project (the MCP door,
// CallerContext::WritesNeedProject) makes from a folder no project holds,
// by a relative name or none, would land in the active store's project, a
// folder the agent never named: refused, naming the folder and what to do.
// An absolute name says where it goes and is placed as any other; the data
// root's own store, which has no folder on disk, is no project.
std::string OutsideProjectRefusal(const VerbCall& call, bool absoluteNamed) {
  if (!CallerContext::WritesNeedProject() || !ChangesAStore(call) || absoluteNamed) return std::string();
  if (call.store == nullptr || call.store->diskRoot.empty() || !CallerOutsideEveryProject(call)) return std::string();
  const std::string folder = CallerContext::Cwd();
  const std::uint32_t port = ServedPort();
  const std::string resident =
      port == 0 ? std::string("this process") : "the resident on port " + std::to_string(port);
  std::string enroll = "mw";
  if (port != 0) enroll += " --port " + std::to_string(port);
  if (DataRoot() != UsualDataRoot()) enroll += " --conf " + ShellWord(DataRoot());
  enroll += " enroll " + ShellWord(folder);
  return "ERROR: " + folder + " is not enrolled in " + resident + " (data root " + DataRoot() +
         "): enroll it (the enroll tool, or " + enroll +
         "), or start the session in an enrolled project's folder; nothing was changed";
}

// Whether any exact path of the call was typed absolute.
bool NamesAnAbsolutePath(const VerbCall& call) {
  for (std::size_t i = 0; i < call.words.size() && i < call.row.exactPaths; ++i)
    if (IsAbsolutePath(call.words[i])) return true;
  return !call.path.empty() && IsAbsolutePath(call.path);
}

// A change names the store it made when more than one project is enrolled,
// and a write of files also when the caller's folder lies in no project:
// the folder written is then not the one the caller stands in.
std::string NameTheStore(const VerbCall& call, const std::string& reply) {
  if (!HasPrefix(reply, "OK") || call.store == nullptr || !ChangesAStore(call)) return reply;
  if (call.console.enrolledStores.size() < 2 && !(WritesFiles(call) && CallerOutsideEveryProject(call))) return reply;
  if (call.store->diskRoot.empty()) return reply;
  const std::size_t lineEnd = reply.find('\n');
  const std::string named = " (in " + StoreLabel(*call.store) + ")";
  if (lineEnd == std::string::npos) return reply + named;
  return reply.substr(0, lineEnd) + named + reply.substr(lineEnd);
}

}  // namespace

std::string VerbCall::UsageReply() const {
  std::string reply = std::string("ERROR: usage  ") + family.space + ":" + row.names[0];
  if (row.usage != nullptr && row.usage[0] != '\0') reply += std::string(" ") + row.usage;
  return reply;
}

std::string DispatchVerb(const FamilyTable& family, Console& console, const std::string& verb,
                         const std::string& args) {
  const VerbRow* row = FindRow(family, verb);
  if (row == nullptr) return UnknownVerbReply(family, verb);
  if (std::string refusal = EmptyPathRefusal(args, EmptyPathMeansWhole(family.space, row->names[0]));
      !refusal.empty()) {
    return refusal;
  }
  VerbCall call{console, family, *row, args, {}, {}, nullptr};
  switch (row->form) {
    case ArgForm::Text:
      break;
    case ArgForm::Words:
      call.words = TypedWordTexts(args);
      if (call.words.size() < row->required) return call.UsageReply();
      // Every word a verb of this form needs is a name (<path>, <src> <dst>).
      for (std::size_t i = 0; i < call.words.size() && i < std::max<std::size_t>(PathWords(*row), row->required); ++i) {
        if (IsBlankPath(call.words[i])) return kQuotedBlankRefusal;
      }
      break;
    case ArgForm::NamedPath: {
      const std::vector<TypedWord> typed = SplitTypedWords(args);
      if (!typed.empty() && typed.front().quoted && IsBlankPath(typed.front().text)) return kQuotedBlankRefusal;
      call.path = NamedPathArg(args);
      if (call.path.empty() && row->required != 0) return call.UsageReply();
      break;
    }
    case ArgForm::PathThenWord: {
      const std::string trimmed = Trim(args);
      const size_t blank = trimmed.find_last_of(" \t");
      if (blank == std::string::npos) return call.UsageReply();
      call.words = {Trim(trimmed.substr(0, blank)), trimmed.substr(blank + 1)};
      break;
    }
    case ArgForm::PathElement:
      FindPathElement(args, call.path);
      if (call.path.empty() && row->required != 0) return "ERROR: <path> required";
      break;
  }
  // Names with control bytes are typed escaped; each path read names the
  // file it reaches.
  std::vector<bool> reached(call.words.size(), false);
  for (std::size_t i = 0; i < call.words.size() && i < PathWords(*row); ++i) {
    bool taken = false;
    call.words[i] = ReachableSpelling(console, call.words[i], &taken);
    reached[i] = taken;
  }
  bool pathReached = false;
  if (!call.path.empty()) call.path = ReachableSpelling(console, call.path, &pathReached);
  const bool absoluteNamed = NamesAnAbsolutePath(call);
  const std::string placeRefusal = PlaceExactPaths(call);
  if (!placeRefusal.empty()) return placeRefusal;
  if (const std::string outside = OutsideProjectRefusal(call, absoluteNamed); !outside.empty()) return outside;
  const std::string refusal = ExactPathRefusal(call, reached, pathReached);
  if (!refusal.empty()) return refusal;
  // "OK" means on disk: the verb's syncs (its copies, history lines, the
  // folders its renames and removals changed) wait together once it is done
  // and before it answers, one per file or folder however often it was
  // touched, instead of one after another as each step ends. The verb has
  // let its store go by then; other lines run while the syncs wait.
  std::string reply;
  platform::Status durable;
  {
    platform::DeferredSyncs syncs;
    reply = row->run(call);
    InterpreterWait otherLinesRun;
    durable = syncs.Flush();
  }
  if (durable || !HasPrefix(reply, "OK")) return NameTheStore(call, reply);
  const std::size_t told = reply.find_first_not_of(": ", 2);
  return "ERROR: " + (told == std::string::npos ? std::string("done") : reply.substr(told)) +
         " but it could not be made durable (" + durable.Reason() + ")";
}

std::string UnknownVerbReply(const FamilyTable& family, const std::string& verb) {
  std::string listed;
  for (const VerbRow& row : family.rows) {
    if (!row.listed) continue;
    if (!listed.empty()) listed += "|";
    listed += row.names[0];
  }
  return std::string("ERROR: ") + family.unknownOpening + " '" + verb + "' (" + listed + ")" + family.unknownTail;
}
