#include "interpreter/translator.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>
#include <vector>

#include "interpreter/caller_place.h"
#include "interpreter/console.h"
#include "interpreter/family_table.h"
#include "interpreter/guided_footer.h"
#include "interpreter/help_registry.h"
#include "interpreter/machine_words.h"
#include "interpreter/plain_request_words.h"
#include "interpreter/shell_runner.h"
#include "interpreter/typed_words.h"
#include "interpreter/word_list.h"
#include "support/paths.h"
#include "support/text.h"
#include "vcstore/store.h"

namespace {

const char kMetacharRefusal[] =
    "ERROR: shell metacharacters aren't natural language — structured verbs use their namespace (memory.addmemo "
    "<botid>, <context>, ...; fs:/fsvctl:/... — see help), shell pipelines need a real command first (or the "
    "explicit '! <cmd>' raw passthrough), and file bodies with pipes ride a <![CDATA[...]]> block.";

// Paths, versions and names are spliced into the families' element
// arguments ("<path>P</path>..."), where a '<' or '>' would change the
// command (a "<dirty>true</dirty>" smuggled in a path forces a check-in over
// another author's lock). Files with such names stay reachable through the
// families' own verbs with a CDATA path element.
const char kAngleRefusal[] =
    "ERROR: a path, version or name in plain language can't hold '<' or '>' — use the fsmk:/fsvctl:/fslock: verbs "
    "with <path><![CDATA[...]]></path>";

// One request as the translator reads it. `words` is never empty.
struct Request {
  std::string line;
  std::vector<std::string> words;    // as typed (SplitTypedWords: a quoted word is one word, quotes taken away)
  std::vector<std::string> lowered;  // ASCII lower case
  std::vector<bool> quoted;          // the word was written in double quotes
  std::size_t bodyWords = 0;         // how many words stand before the body of a write (all when none)
  std::string rest;                  // the line after the verb word, trimmed
  std::string content;               // the body of a write; often empty
  // Words after the verb that are quoted or hold "/" or ".", and where each
  // stands among `words`.
  std::vector<std::string> pathWords;
  std::vector<std::size_t> pathAt;

  bool VerbIsOneOf(const char* list) const { return WordInList(lowered[0], list); }
  bool LaterWordIsOneOf(const char* list) const {
    for (std::size_t i = 1; i < lowered.size(); ++i) {
      if (WordInList(lowered[i], list)) return true;
    }
    return false;
  }
  std::string FirstPathWord() const { return pathWords.empty() ? std::string() : pathWords[0]; }
  std::string SecondPathWord() const { return pathWords.size() < 2 ? std::string() : pathWords[1]; }
  // The path word, else the first later word that is not a filler.
  std::string TargetWord() const {
    if (!pathWords.empty()) return pathWords[0];
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!IsFillerWord(lowered[i])) return words[i];
    }
    return std::string();
  }
};

// The line up to its first blank or tab; a line that opens with a double
// quote runs to the next one (or to its end).
std::string FirstToken(const std::string& line) {
  if (!line.empty() && line[0] == '"') {
    const std::size_t close = line.find('"', 1);
    return close == std::string::npos ? line : line.substr(0, close + 1);
  }
  return line.substr(0, line.find_first_of(" \t"));
}

bool IsDirectoryCommand(const std::string& loweredToken) {
  if (WordInList(loweredToken, "cd chdir pwd pushd popd")) return true;
  return loweredToken.size() >= 3 && HasPrefix(loweredToken, "cd") &&
         (loweredToken[2] == '.' || loweredToken[2] == '/');
}

using BodyOpener = PlainBodyOpening;

BodyOpener FindBodyOpener(const std::string& line) { return FindPlainBodyOpening(line); }

// A CDATA body exactly as written (empty when it is not closed); a marker's
// body trimmed, case kept.
std::string FindContent(const std::string& line) {
  const BodyOpener opener = FindBodyOpener(line);
  if (opener.at == std::string::npos) return std::string();
  const std::size_t begin = opener.at + opener.length;
  if (!opener.cdata) return Trim(line.substr(begin));
  const std::size_t close = line.find("]]>", begin);
  return close == std::string::npos ? std::string() : line.substr(begin, close - begin);
}

// "check in x" and "check out x" are the one-word verbs.
std::string JoinCheckWords(const std::string& line) {
  const std::vector<std::string> words = SplitBlanks(line);
  if (words.size() < 2 || ToLowerCopy(words[0]) != "check") return line;
  const std::string second = ToLowerCopy(words[1]);
  if (second != "in" && second != "out") return line;
  return Trim("check" + second + " " + SkipWords(line, 2));
}

// "./1" is the file named 1 where the caller stands, as it is to a shell: the
// way to name a file whose name alone reads as a version number or a word.
// Stores know their files by relative names without such a lead.
std::string WithoutDotSlash(const std::string& word) {
  std::size_t at = 0;
  while (word.compare(at, 2, "./") == 0 && at + 2 < word.size()) at += 2;
  return word.substr(at);
}

Request ReadRequest(const std::string& line) {
  Request request;
  request.line = line;
  const std::size_t body = FindBodyOpener(line).at;
  const std::vector<TypedWord> typed = SplitTypedWords(line);
  for (const TypedWord& word : typed) {
    request.words.push_back(word.text);
    request.lowered.push_back(ToLowerCopy(word.text));
    request.quoted.push_back(word.quoted);
    if (body == std::string::npos || word.end <= body) request.bodyWords = request.words.size();
  }
  request.rest = Trim(line.substr(typed[0].end));
  request.content = FindContent(line);
  for (std::size_t i = 1; i < request.words.size(); ++i) {
    if (!request.quoted[i] && !LooksLikePath(request.words[i])) continue;
    request.pathWords.push_back(WithoutDotSlash(request.words[i]));
    request.pathAt.push_back(i);
  }
  return request;
}

// Whether the name, placed as a path verb would place it, names a file or
// folder of a store.
bool NamesAStoreNode(Console& console, const std::string& name) {
  const NamePlace place = PlaceName(console, name);
  if (place.store == nullptr || place.path.empty()) return false;
  std::lock_guard<std::recursive_mutex> hold(place.store->lock);
  return place.store->ResolveNode(place.path) != nullptr;
}

// How many neighbouring words, at most, may have been one name that the
// shell or the typist split at its blanks.
constexpr std::size_t kLongestSplitName = 6;

// A path word read from a line whose words around it, taken together with
// it, name another file: "rm x.md backup" beside a file "x.md backup", "read
// my notes.md" beside "my notes.md". The reader cannot tell which name was
// meant, so it acts on neither and says how to write the name as one word.
// Quoted words are one name already and join nothing. "" when every path
// word reads as one name.
std::string SplitNameRefusal(Console& console, const Request& request) {
  // Only the first two path words are ever acted on (FirstPathWord,
  // SecondPathWord), so only they are asked about, however long the line.
  for (std::size_t k = 0; k < request.pathAt.size() && k < 2; ++k) {
    const std::size_t at = request.pathAt[k];
    if (request.quoted[at] || at >= request.bodyWords) continue;
    for (std::size_t first = at; first >= 1 && at - first < kLongestSplitName && !request.quoted[first]; --first) {
      for (std::size_t last = at; last < request.bodyWords && last - first < kLongestSplitName && !request.quoted[last];
           ++last) {
        if (first == at && last == at) continue;
        std::string joined;
        for (std::size_t i = first; i <= last; ++i) joined += (i == first ? "" : " ") + request.words[i];
        if (!NamesAStoreNode(console, WithoutDotSlash(joined))) continue;
        return "ERROR: '" + joined + "' names a file too, so '" + request.words[at] +
               "' may be only part of the name meant; nothing done. Write a name that holds blanks in double "
               "quotes: " + request.words[0] + " " + TypedWordText(joined) + " (or " + request.words[0] + " " +
               TypedWordText(request.pathWords[k]) + " for " + request.pathWords[k] + ")";
      }
    }
  }
  return std::string();
}

bool HoldsAngle(const std::string& value) { return value.find_first_of("<>") != std::string::npos; }

std::string UsageError(Console& console, const char* verb) { return "ERROR: " + FormatHelpRow(console, verb); }

std::string PathElement(const std::string& path) { return "<path>" + path + "</path>"; }

std::string CheckinArgument(const Request& request, bool dirty) {
  std::string argument = PathElement(request.FirstPathWord());
  if (!request.content.empty()) argument += "<content><![CDATA[" + request.content + "]]></content>";
  if (dirty) argument += "<dirty>true</dirty>";
  return argument;
}

std::string NewFileArgument(const Request& request) {
  std::string argument = TypedWordText(request.FirstPathWord());
  if (!request.content.empty()) argument += " <content><![CDATA[" + request.content + "]]></content>";
  return argument;
}

// A write or create of a file: a new file through fsmk:file, a file the
// store where the name lands (the caller's project, else the active store)
// knows through fsvctl:checkin; the footer follows success.
std::string SaveFile(Console& console, const Request& request, bool mayForce) {
  const std::string path = request.FirstPathWord();
  bool known = false;
  const NamePlace place = PlaceName(console, path);
  if (VcStore* store = place.store) {
    std::lock_guard<std::recursive_mutex> hold(store->lock);
    known = store->ResolveNode(place.path) != nullptr;
  }
  const std::string reply =
      known ? RunFsvctlVerb(console, "checkin",
                            CheckinArgument(request, mayForce && request.LaterWordIsOneOf("force dirty override")))
            : RunFsmkVerb(console, "file", NewFileArgument(request));
  return HasPrefix(reply, "OK") ? reply + GuidedWriteFooter(console, path) : reply;
}

std::string WriteRequest(Console& console, const Request& request) {
  if (request.pathWords.empty()) return "ERROR: write which file? e.g. 'write src/x.cpp content: ...'";
  if (HoldsAngle(request.FirstPathWord())) return kAngleRefusal;
  return SaveFile(console, request, true);
}

std::string CreateRequest(Console& console, const Request& request) {
  if (request.pathWords.empty()) return "ERROR: create — what path? e.g. 'create file src/x.cpp'";
  if (HoldsAngle(request.FirstPathWord())) return kAngleRefusal;
  if (request.LaterWordIsOneOf("dir directory folder")) {
    return RunFsmkVerb(console, "dir", TypedWordText(request.FirstPathWord()));
  }
  return SaveFile(console, request, false);
}

// A check-in by name: no footer, although it saves a version.
std::string CheckinRequest(Console& console, const Request& request) {
  if (request.pathWords.empty()) return UsageError(console, "checkin");
  if (HoldsAngle(request.FirstPathWord())) return kAngleRefusal;
  return RunFsvctlVerb(console, "checkin", CheckinArgument(request, request.LaterWordIsOneOf("force dirty override")));
}

// The version of a revert: the word after "to", "version" or "v" when it
// begins with a digit (or is "v" and more), else the first word anywhere
// that begins with a digit.
std::string RevertVersion(const Request& request) {
  for (std::size_t i = 0; i + 1 < request.words.size(); ++i) {
    if (!WordInList(request.lowered[i], "to version v")) continue;
    const std::string& next = request.words[i + 1];
    if (std::isdigit(static_cast<unsigned char>(next[0]))) return next;
    if (next[0] == 'v' && next.size() > 1) return next.substr(1);
  }
  for (const std::string& word : request.words) {
    if (std::isdigit(static_cast<unsigned char>(word[0]))) return word;
  }
  return std::string();
}

std::string RevertRequest(Console& console, const Request& request) {
  const std::string path = request.FirstPathWord();
  const std::string version = RevertVersion(request);
  // "restore x" with no version brings a deleted file back.
  if (!path.empty() && version.empty() && request.lowered[0] == "restore") {
    if (HoldsAngle(path)) return kAngleRefusal;
    return RunFsVerb(console, "restore", TypedWordText(path));
  }
  if (path.empty() || version.empty()) return UsageError(console, "revert");
  if (HoldsAngle(path) || HoldsAngle(version)) return kAngleRefusal;
  return RunFsvctlVerb(console, "revert", PathElement(path) + "<version>" + version + "</version>");
}

// The number of a version word ("3", "v3", "V3": digits, or "v" and
// digits), given lowered; "" for any other word.
std::string VersionNumber(const std::string& lowered) {
  const std::size_t from = !lowered.empty() && lowered[0] == 'v' ? 1 : 0;
  if (lowered.size() <= from) return std::string();
  for (std::size_t i = from; i < lowered.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(lowered[i]))) return std::string();
  }
  return lowered.substr(from);
}

// Two forms, told apart by the words: two path words compare two files;
// one path word and two version words compare two versions of that file.
// Anything else (a single version, versions beside two files) is not
// guessed at. `sinceFirst` lets one path word alone mean everything that
// changed since the file's first version.
std::string DiffForms(Console& console, const Request& request, bool sinceFirst) {
  std::vector<std::string> versions;
  for (std::size_t i = 1; i < request.words.size(); ++i) {
    std::string number = VersionNumber(request.lowered[i]);
    if (!number.empty()) versions.push_back(std::move(number));
  }
  const std::string p = request.FirstPathWord();
  const std::string q = request.SecondPathWord();
  if (HoldsAngle(p) || HoldsAngle(q)) return kAngleRefusal;
  if (!q.empty() && versions.empty()) return RunFsvctlVerb(console, "diff", "<a>" + p + "</a><b>" + q + "</b>");
  if (q.empty() && !p.empty() && versions.size() == 2) {
    return RunFsvctlVerb(console, "diff", PathElement(p) + "<a>" + versions[0] + "</a><b>" + versions[1] + "</b>");
  }
  if (q.empty() && !p.empty() && versions.empty() && sinceFirst) {
    return RunFsvctlVerb(console, "diff", PathElement(p) + "<a>1</a>");
  }
  return UsageError(console, "diff");
}

std::string DiffRequest(Console& console, const Request& request) { return DiffForms(console, request, false); }

// "read x.cpp": the file's latest bytes; "read x.cpp 2" (or "v2"): that
// version of it, never the latest in its place. More than one version word
// is not guessed at.
std::string ReadFileRequest(Console& console, const Request& request) {
  const std::string path = request.FirstPathWord();
  if (path.empty()) return UsageError(console, "read");
  if (HoldsAngle(path)) return kAngleRefusal;
  std::vector<std::string> versions;
  for (std::size_t i = 1; i < request.words.size(); ++i) {
    std::string number = VersionNumber(request.lowered[i]);
    if (!number.empty()) versions.push_back(std::move(number));
  }
  if (versions.empty()) return RunFsVerb(console, "cat", TypedWordText(path));
  if (versions.size() > 1) return UsageError(console, "read");
  return RunFsvctlVerb(console, "open", PathElement(path) + "<version>" + versions.front() + "</version>");
}

// "show changes to x.cpp": what changed in the file, not the file itself.
std::string ChangesRequest(Console& console, const Request& request) { return DiffForms(console, request, true); }

// The name is the last word that is neither a path word nor a filler.
std::string AuthorRequest(Console& console, const Request& request) {
  for (std::size_t i = request.words.size() - 1; i >= 1; --i) {
    if (LooksLikePath(request.words[i]) || IsFillerWord(request.lowered[i])) continue;
    if (HoldsAngle(request.words[i])) return kAngleRefusal;
    return RunFssysVerb(console, "author", request.words[i]);
  }
  return UsageError(console, "author");
}

std::string GuidedRequest(Console& console, const Request& request) {
  if (request.LaterWordIsOneOf("off stop disable quiet hide silence")) {
    console.guided = false;
    return "OK: guided mode OFF — no more next-step tips.";
  }
  if (request.LaterWordIsOneOf("on start enable show")) {
    console.guided = true;
    return "OK: guided mode ON — next-step tips will follow each action.";
  }
  return std::string("OK: guided mode is ") + (console.guided ? "ON" : "OFF") +
         " — say 'Marrowin guided on' or 'Marrowin guided off'.";
}

// What a verb row hands its family: which words it needs and how they are
// spliced into the argument text.
enum class Argument {
  kNone,      // empty
  kPath,      // P
  kTwoPaths,  // P, a blank, Q
  kTarget,    // the target word
  kRest,      // the rest of the line, possibly empty
  kPathElement,   // "<path>P</path>"
  kSpecial,   // the row's own procedure
};

using FamilyWrapper = std::string (*)(Console&, const std::string& verb, const std::string& args);
using Procedure = std::string (*)(Console&, const Request&);

struct VerbRow {
  const char* verbs;
  const char* laterWords;  // when set, the row applies only if a later word is one of these
  Argument argument;
  FamilyWrapper family;    // with familyVerb: the one verb the row runs
  const char* familyVerb;
  const char* usageVerb;   // the help row quoted when a needed word is missing
  Procedure procedure;     // for kSpecial
};

// Tested in this order; the first row that applies answers.
constexpr VerbRow kVerbRows[] = {
    {"save", "all everything", Argument::kNone, RunFssysVerb, "dump", nullptr, nullptr},
    {"write update overwrite modify change save", nullptr, Argument::kSpecial, nullptr, nullptr, nullptr,
     WriteRequest},
    {"create make touch add new", nullptr, Argument::kSpecial, nullptr, nullptr, nullptr, CreateRequest},
    {"delete remove erase trash rm del destroy drop", nullptr, Argument::kPath, RunFsVerb, "delete", "delete",
     nullptr},
    {"copy duplicate cp", nullptr, Argument::kTwoPaths, RunFsVerb, "copy", "copy", nullptr},
    {"move rename mv", nullptr, Argument::kTwoPaths, RunFsVerb, "move", "move", nullptr},
    {"unlock", nullptr, Argument::kPath, RunFslockVerb, "toggle", "unlock", nullptr},
    {"locked holder status who", nullptr, Argument::kPath, RunFslockVerb, "status", "status", nullptr},
    {"lock", nullptr, Argument::kPath, RunFslockVerb, "toggle", "lock", nullptr},
    {"exists present find", nullptr, Argument::kTarget, RunFsstatVerb, "exists", "exists", nullptr},
    {"version", nullptr, Argument::kTarget, RunFsstatVerb, "version", "version", nullptr},
    {"list ls children", nullptr, Argument::kTarget, RunFsstatVerb, "ls", "list", nullptr},
    {"checkout grab claim edit", nullptr, Argument::kPathElement, RunFsvctlVerb, "checkout", "checkout", nullptr},
    {"checkin commit", nullptr, Argument::kSpecial, nullptr, nullptr, nullptr, CheckinRequest},
    {"undo discard", "changes edits", Argument::kPath, RunFssysVerb, "reload", "reload", nullptr},
    {"revert rollback undo restore", nullptr, Argument::kSpecial, nullptr, nullptr, nullptr, RevertRequest},
    {"diff compare difference", nullptr, Argument::kSpecial, nullptr, nullptr, nullptr, DiffRequest},
    {"history log changelog", nullptr, Argument::kPathElement, RunFsvctlVerb, "log", "history", nullptr},
    {"reload", nullptr, Argument::kPath, RunFssysVerb, "reload", "reload", nullptr},
    {"flush", nullptr, Argument::kPath, RunFssysVerb, "flush", "flush", nullptr},
    {"checkpoint ckpt", nullptr, Argument::kRest, RunFssysVerb, "checkpoint", nullptr, nullptr},
    {"policy", nullptr, Argument::kRest, RunFssysVerb, "policy", nullptr, nullptr},
    {"read show print cat open display view get see fetch peek", "changes edits diff", Argument::kSpecial, nullptr,
     nullptr, nullptr, ChangesRequest},
    {"read show print cat open display view get see fetch peek", nullptr, Argument::kSpecial, nullptr, nullptr,
     nullptr, ReadFileRequest},
    {"dump snapshot serialize export backup", nullptr, Argument::kNone, RunFssysVerb, "dump", nullptr, nullptr},
    {"author", nullptr, Argument::kSpecial, nullptr, nullptr, nullptr, AuthorRequest},
};

std::string RunVerbRow(Console& console, const VerbRow& row, const Request& request) {
  if (row.argument == Argument::kSpecial) return row.procedure(console, request);
  const std::string p = request.FirstPathWord();
  const std::string q = request.SecondPathWord();
  std::string argument;
  std::vector<std::string> spliced;
  switch (row.argument) {
    case Argument::kNone: break;
    case Argument::kRest: argument = request.rest; break;
    case Argument::kPath: spliced = {p}; argument = TypedWordText(p); break;
    case Argument::kPathElement: spliced = {p}; argument = PathElement(p); break;
    case Argument::kTarget:
      spliced = {request.TargetWord()};
      argument = TypedWordText(spliced[0]);
      break;
    case Argument::kTwoPaths: spliced = {p, q}; argument = TypedWordText(p) + " " + TypedWordText(q); break;
    case Argument::kSpecial: break;
  }
  for (const std::string& value : spliced) {
    if (value.empty()) return UsageError(console, row.usageVerb);
  }
  for (const std::string& value : spliced) {
    if (HoldsAngle(value)) return kAngleRefusal;
  }
  return row.family(console, row.familyVerb, argument);
}

}  // namespace

std::size_t PlainBodyOpener(const std::string& line) { return FindBodyOpener(line).at; }

std::vector<std::string> TranslatorVerbWords() {
  std::vector<std::string> words;
  for (const VerbRow& row : kVerbRows) {
    for (const std::string& word : SplitBlanks(row.verbs)) {
      if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    }
  }
  return words;
}

std::string PlainTranslator(Console& console, const std::string& text) {
  std::string line = Trim(text);
  if (line.empty()) return "ERROR: empty query (try: Marrowin:help)";

  // "set X" is "X": leading "set" words go (at least one word stays), and
  // what is left is read afresh.
  for (;;) {
    const std::string first = FirstToken(line);
    if (IsDirectoryCommand(ToLowerCopy(first))) {
      return HoldsShellSyntax(line) ? kMetacharRefusal : ShellOutputReply(console, line);
    }
    const std::vector<std::string> words = SplitBlanks(line);
    unsigned sets = 0;
    while (sets + 1 < words.size() && ToLowerCopy(words[sets]) == "set") ++sets;
    if (sets == 0) break;
    line = Trim(SkipWords(line, sets));
  }
  line = JoinCheckWords(line);

  // Shell syntax is refused before the request is read, except inside the
  // body of a write, which is text to save, never to run.
  if (HoldsShellSyntax(OutsideQuotes(line).substr(0, FindBodyOpener(line).at))) return kMetacharRefusal;

  // Our verbs come before any program of the same name: "write", "touch",
  // "view", "cat", "diff", "rm", "find", "make", "who" ... with a path or a
  // body are requests of this system, not commands of the machine.
  const Request request = ReadRequest(line);
  if (request.VerbIsOneOf("help commands man manifest")) return FullHelpReference(console);
  if (request.lowered[0] == "guided") return GuidedRequest(console, request);
  for (const VerbRow& row : kVerbRows) {
    if (!request.VerbIsOneOf(row.verbs)) continue;
    if (row.laterWords != nullptr && !request.LaterWordIsOneOf(row.laterWords)) continue;
    if (row.argument != Argument::kNone && row.argument != Argument::kRest) {
      const std::string refusal = SplitNameRefusal(console, request);
      if (!refusal.empty()) return refusal;
    }
    return RunVerbRow(console, row, request);
  }

  // Never a program that powers the machine off or ends processes, whether
  // or not it is installed here: "shutdown" may be meant as ours.
  const std::string machineWord = MachineChangingWord(line);
  if (!machineWord.empty()) {
    return MachineWordRefusal(machineWord);
  }
  // A program line: its first word names a program and nothing in it could
  // chain, redirect or substitute another command.
  if (!HoldsShellSyntax(line) && IsShellCommand(FirstToken(line), GetShellCwd(console.currentIdentity))) {
    return ShellOutputReply(console, line);
  }
  const std::string verb = CanonicalVcVerb(line);
  if (verb.empty()) return kShellRefusedReply;
  return "ERROR: couldn't parse that, but it looks like you want to " + verb + " — here's how:\n      " +
         FormatHelpRow(console, verb);
}
