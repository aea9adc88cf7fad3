#include "interpreter/line_router.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "interpreter/command_parser.h"
#include "interpreter/console.h"
#include "interpreter/family_table.h"
#include "interpreter/line_yield.h"
#include "interpreter/plain_line.h"
#include "interpreter/scanner.h"
#include "interpreter/script_services.h"
#include "interpreter/shell_runner.h"
#include "support/caller_context.h"
#include "support/line_cancel.h"
#include "support/reply_facts.h"
#include "support/text.h"
#include "vcstore/store.h"
#include "vcstore/watcher.h"

namespace {

constexpr std::size_t kMaxTurnTokens = 256;

// The console whose interpreter lock this thread holds, if any; lets a
// nested call of the router be refused instead of deadlocking.
thread_local const Console* tLockedConsole = nullptr;

class LockedMark {
 public:
  explicit LockedMark(const Console& console) : previous_(tLockedConsole) { tLockedConsole = &console; }
  ~LockedMark() { tLockedConsole = previous_; }
  LockedMark(const LockedMark&) = delete;
  LockedMark& operator=(const LockedMark&) = delete;

 private:
  const Console* previous_;
};

// Makes the caller the current turn identity and puts the previous one back
// on every way out.
class IdentityScope {
 public:
  IdentityScope(Console& console, const std::string& caller)
      : console_(console), previous_(console.currentIdentity) {
    SwitchTurnIdentity(console_, caller);
  }
  ~IdentityScope() {
    try {
      SwitchTurnIdentity(console_, previous_);
    } catch (...) {
      console_.currentIdentity.swap(previous_);
    }
  }
  IdentityScope(const IdentityScope&) = delete;
  IdentityScope& operator=(const IdentityScope&) = delete;

 private:
  Console& console_;
  std::string previous_;
};

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The first `limit` runs of ASCII letters and digits, lower-cased. Stops
// reading once it has them, so a reply of many megabytes costs no more than
// a short one.
std::vector<std::string> FirstLowerWords(const std::string& text, std::size_t limit) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size() && words.size() < limit) {
    if (!IsAsciiAlnum(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && IsAsciiAlnum(text[end])) ++end;
    words.push_back(ToLowerCopy(text.substr(i, end - i)));
    i = end;
  }
  return words;
}

struct NamespaceRow {
  const char* name;
  std::string (*wrapper)(Console&, const std::string&, const std::string&);
};

// Compared exactly: letter case counts.
constexpr NamespaceRow kNamespaces[] = {
    {"fs", RunFsVerb},         {"fsraw", RunFsrawVerb},   {"fsvctl", RunFsvctlVerb},
    {"fsmk", RunFsmkVerb},     {"fslock", RunFslockVerb}, {"fsstat", RunFsstatVerb},
    {"fssys", RunFssysVerb},   {"config", ConfigFamilyWrapper},
    {"claude", ClaudeFamilyWrapper}, {"callsigns", CallsignsFamilyWrapper},
};

const char kScriptRefusal[] =
    "ERROR: ?() queries and script statements don't replay here (action bodies / REPL front-end carry "
    "commands only \xe2\x80\x94 fs:/fsraw:/fsvctl:/fsmk:/fslock:/fsstat:/fssys: or natural language). Keep "
    "loops and queries in the live turn; put the verbs in the action.";

// Forgets everything kept for one caller.
void ReleaseCaller(Console& console, const std::string& name) {
  console.turnRings.erase(name);
  console.loggedIdentities.erase(name);
  console.pendingSpawnChoice.erase(name);
  console.callerLastSeen.erase(name);
  ReleaseShellState(name);
}

// Stamps the caller and, every 256th line or when too many callers are
// known, releases the long unseen.
void NoteCaller(Console& console, const std::string& callerName) {
  static std::atomic<unsigned> lines{0};
  const auto now = std::chrono::steady_clock::now();
  const std::string name = callerName.empty() ? "console" : callerName;
  console.callerLastSeen[name] = now;
  if (console.callerLastSeen.size() > kMaxCallers || lines.fetch_add(1) % 256 == 0) {
    ReleaseIdleCallers(console, name, now);
  }
}

}  // namespace

void ReleaseIdleCallers(Console& console, const std::string& keep, std::chrono::steady_clock::time_point now) {
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> byAge;
  for (const auto& [name, seen] : console.callerLastSeen) {
    if (name == "console" || name == keep || console.waitingCallers.count(name) != 0) continue;
    if (now - seen > kIdleCallerTime) {
      byAge.emplace_back(std::chrono::steady_clock::time_point::min(), name);
    } else {
      byAge.emplace_back(seen, name);
    }
  }
  std::sort(byAge.begin(), byAge.end());
  std::size_t known = console.callerLastSeen.size();
  for (const auto& [seen, name] : byAge) {
    const bool idle = seen == std::chrono::steady_clock::time_point::min();
    if (!idle && known <= kMaxCallers) break;
    ReleaseCaller(console, name);
    --known;
  }
}

// Before a line runs, every store of the console takes in what its watcher
// was already told: a line reads the disk as it was when it was typed, a
// file deleted, renamed or made outside a moment before included, however
// far the watcher is from settling. Under the interpreter lock, which keeps
// the list of stores as it is.
void TakeInWhatWatchersWereTold(Console& console) {
  if (console.defaultStore != nullptr) TakeInToldChanges(*console.defaultStore);
  for (const ConsoleOwned<VcStore>& store : console.enrolledStores) {
    if (store.get() != console.defaultStore) TakeInToldChanges(*store);
  }
}

// The frame every routed line runs in: refused when this thread already
// runs a line, else under the interpreter lock as the caller; an exception
// becomes an "ERROR: " reply. A line whose caller left while it waited for
// the lock is not run: nobody would read its answer, and it would hold the
// interpreter from the lines of callers who are still there.
template <typename Run>
std::string RunFramed(Console& console, const std::string& callerName, Run run) {
  if (tLockedConsole == &console) {
    return "ERROR: nested command line refused (this thread is already running a line)";
  }
  std::lock_guard<std::mutex> hold(console.interpreterLock);
  if (LineCancelled()) return "ERROR: not run: its caller left";
  LockedMark mark(console);
  // What an earlier line noted on this thread belongs to its reply only.
  ForgetReplyFacts();
  try {
    // Taken in as the watcher would: by "external", whoever runs the line.
    TakeInWhatWatchersWereTold(console);
    // Made before the identity changes: it keeps the identity between lines.
    LineYieldScope yield(console, callerName);
    NoteCaller(console, callerName);
    IdentityScope identity(console, callerName);
    // Versions carry their caller's name; the person at this machine's are
    // the store author's ("mw author").
    const bool person = callerName.empty() || callerName == "console" || callerName == "cli";
    CallerContext::ActingAuthorScope author(person ? std::string() : callerName);
    return run();
  } catch (const std::exception& failure) {
    return std::string("ERROR: internal failure: ") + failure.what();
  } catch (...) {
    return "ERROR: internal failure";
  }
}

// Accepts a record query only; any other kind of line is refused.
class QueryOnlyActions : public LineActions {
 public:
  explicit QueryOnlyActions(Console& console) : console_(console) {}
  std::string Namespaced(int, const std::string&, const std::string&) override { return Refusal(); }
  std::string Plain(const std::string&) override { return Refusal(); }
  std::string Query(mrw::qnode* tree) override { return RunQueryLine(console_, tree); }
  std::string Grep(const std::string&) override { return Refusal(); }
  std::string Spawn(const std::string&) override { return Refusal(); }
  std::string Statement(ScriptStmt* tree) override {
    delete tree;
    return Refusal();
  }

 private:
  static std::string Refusal() { return "ERROR: not a record query"; }
  Console& console_;
};

std::string LineRouter(Console& console, const std::string& callerName, const std::string& line) {
  return RunFramed(console, callerName, [&] {
    const std::string trimmed = Trim(line);
    if (IsScriptLine(trimmed)) return "ERROR: scripts run on the local road: mw --port 0 " + ShellWord(trimmed);
    return IsNamespacedLine(trimmed) ? RunNamespacedLine(console, trimmed) : RunPlainLine(console, trimmed);
  });
}

bool IsScriptLine(const std::string& trimmedLine) {
  const std::string& t = trimmedLine;
  if (HasPrefix(t, "?(") || HasPrefix(t, "{") || HasPrefix(t, "$") || HasPrefix(t, "#[")) return true;
  std::size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  if (digits > 0 && t.compare(digits, 2, "..") == 0) return true;
  // A keyword, blanks, then its opening bracket.
  static const std::pair<const char*, char> kOpeners[] = {
      {"if", '('}, {"while", '('}, {"for", '('}, {"action", '('}, {"promote", '('}, {"do", '{'}};
  for (const auto& [word, bracket] : kOpeners) {
    if (!HasPrefix(t, word)) continue;
    const std::size_t after = t.find_first_not_of(" \t", std::char_traits<char>::length(word));
    if (after != std::string::npos && t[after] == bracket) return true;
  }
  return false;
}

std::string QueryLineRouter(Console& console, const std::string& callerName, const std::string& line) {
  return RunFramed(console, callerName, [&] {
    const std::string trimmed = Trim(line);
    if (!HasPrefix(trimmed, "?(") || trimmed.find_first_of("\r\n") != std::string::npos) {
      return std::string("ERROR: not a record query");
    }
    CommandScanner scanner(trimmed + "\n");
    QueryOnlyActions actions(console);
    std::string reply;
    ParserSinks sinks{[&reply](const std::string& text) { reply += text; },
                      [&reply](const std::string& message) { reply += "ERROR: " + ParseErrorText(message); }};
    CommandParser parser(scanner, actions, std::move(sinks));
    parser.Parse();
    return reply.empty() ? std::string("ERROR: not a record query") : reply;
  });
}

std::string RunFramedCall(Console& console, const std::string& callerName, const std::function<std::string()>& call) {
  return RunFramed(console, callerName, call);
}

bool IsNamespacedLine(const std::string& trimmedLine) {
  const std::size_t colon = trimmedLine.find(':');
  if (colon == std::string::npos) return false;
  const std::size_t blank = trimmedLine.find_first_of(" \t");
  if (blank != std::string::npos && blank < colon) return false;
  if (trimmedLine[0] == '"') return false;
  if (colon + 1 < trimmedLine.size() && (trimmedLine[colon + 1] == '\\' || trimmedLine[colon + 1] == '/')) {
    return false;
  }
  return true;
}

std::string RunNamespacedLine(Console& console, const std::string& line) {
  NestingFrame frame(console);
  std::string reply = NamespaceDispatcher(console, line);
  return RecordCommandResult(console, Trim(line), std::move(reply));
}

std::string NamespaceDispatcher(Console& console, const std::string& line) {
  const std::string text = Trim(line);
  if (text.empty()) return "ERROR: empty command";

  const std::size_t blank = text.find_first_of(" \t");
  const std::string head = blank == std::string::npos ? text : text.substr(0, blank);
  const std::string rest = blank == std::string::npos ? std::string() : Trim(text.substr(blank + 1));
  const std::size_t colon = head.find(':');
  const std::string space = colon == std::string::npos ? head : head.substr(0, colon);
  const std::string verb = colon == std::string::npos ? std::string() : head.substr(colon + 1);

  const std::string lowerSpace = ToLowerCopy(space);
  if (lowerSpace == "marrowin" || lowerSpace == "mrw" || lowerSpace == "nl") {
    const std::string plain = verb.empty() ? rest : rest.empty() ? verb : verb + " " + rest;
    return RunPlainLine(console, plain);
  }

  const std::string lowerHead = ToLowerCopy(head);
  if (lowerHead == "memory" || lowerHead == "memory.help") {
    return CallFamilyHandler(console, VerbFamily::Memory, "help", "");
  }
  if (HasPrefix(lowerHead, "memory.")) {
    return CallFamilyHandler(console, VerbFamily::Memory, lowerHead.substr(7), rest);
  }
  if (lowerHead == "bots" || HasPrefix(lowerHead, "bots.")) {
    return CallFamilyHandler(console, VerbFamily::Bots, "", head.substr(4) + (rest.empty() ? "" : " " + rest));
  }

  if (HasPrefix(text, "?(") || HasPrefix(text, "#[") || text[0] == '{' || text[0] == '$') return kScriptRefusal;
  if (colon == std::string::npos) {
    return "ERROR: no namespace (expected fs:/fsraw:/fsvctl: \xe2\x80\x94 or Marrowin:<what you want>)";
  }
  if (verb.empty()) return "ERROR: no verb after '" + space + ":'";

  for (const NamespaceRow& row : kNamespaces) {
    if (space == row.name) return row.wrapper(console, verb, rest);
  }
  return "ERROR: unknown namespace '" + space +
         "' \xe2\x80\x94 use Marrowin:<what you want> (or legacy fs/fsraw/fsvctl/fsmk/fslock/fsstat/fssys "
         "\xc2\xb7 or config/claude/callsigns)";
}

std::string RecordCommandResult(Console& console, const std::string& commandText, std::string reply) {
  if (console.nesting != 1) return reply;
  std::optional<std::vector<std::string>> chosen = std::move(console.chosenTurnTokens);
  console.chosenTurnTokens.reset();
  if (!commandText.empty()) {
    RecordTurnOfCurrentIdentity(console, commandText, chosen ? *chosen : FirstLowerWords(reply, kMaxTurnTokens));
  }
  return reply;
}
