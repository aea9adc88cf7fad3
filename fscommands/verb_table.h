// The frame that every file-system verb family shares: a family is a table
// of rows, one per verb, and the dispatcher, the unknown-verb reply, the
// usage replies and the check for missing arguments are all made from those
// rows, so a verb's usage text can never drift from the verb.
//
// The interpreter's wrapper (RunFsVerb and its siblings) owns the nesting
// frame and the turn; a family handler only calls DispatchVerb with its
// table. Replies begin "OK" or "ERROR: " (a few read verbs answer bytes);
// no handler throws for a user error.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class Console;
class VcStore;
struct VerbRow;
struct FamilyTable;

// How a verb reads its argument text before its handler runs.
enum class ArgForm : std::uint8_t {
  Text,         // nothing is read in advance; no check
  Words,        // SplitTypedWords (a quoted word may hold blanks); fewer than `required` words: the usage reply
  NamedPath,    // NamedPathArg; empty while `required`: the usage reply
  PathElement,  // the <path> element only; empty while `required`: "ERROR: <path> required"
  // Two words: a path that may hold blanks, then the last blank-free word
  // (a seat); no last word: the usage reply.
  PathThenWord,
};

// One call of one verb, with its arguments read as the row's form says.
// Lives for the handler's run only.
struct VerbCall {
  Console& console;
  const FamilyTable& family;
  const VerbRow& row;
  const std::string& args;         // the argument text as the line gave it
  std::vector<std::string> words;  // ArgForm::Words and ArgForm::PathThenWord
  std::string path;                // ArgForm::NamedPath and ArgForm::PathElement
  // The store the verb acts on: where its exact paths landed (PlaceName,
  // and those paths are rewritten to their store paths), else the store of
  // the caller's project, else the active store. A verb that resolves its
  // name sets it to the store it found, so the reply can name it.
  VcStore* store;

  // "ERROR: usage  <space>:<canonical verb> <placeholders>".
  std::string UsageReply() const;
};

struct VerbRow {
  // The canonical name first, then the aliases; unused slots stay null.
  std::array<const char*, 5> names;
  ArgForm form;
  unsigned required;  // words needed (Words); 1 when the path is needed (paths)
  const char* usage;  // the placeholders quoted after the verb in the usage reply
  bool listed;        // named in the family's unknown-verb reply
  // How many of the arguments read are store paths taken exactly as typed:
  // the first `exactPaths` words (Words), or the path when there is one
  // (path forms, any non-zero count). Each must pass StorePathRefusal and,
  // below the active store's root, DiskPathRefusal (no link on the way, no
  // special file) before the handler runs. Names that are resolved instead
  // are checked by the resolution and the verb itself; other words (a seat
  // name) are not paths. Any path read, and the first word, is refused with
  // a control byte in it.
  unsigned exactPaths;
  std::string (*run)(VerbCall& call);
};

struct FamilyTable {
  const char* space;           // "fs", "fsvctl", ...
  const char* unknownOpening;  // "unknown fs op", "unknown fsvctl function"
  const char* unknownTail;     // text after the list of verbs, often empty
  std::span<const VerbRow> rows;
};

// Finds the row whose name or alias equals the verb (byte for byte, in row
// order, names before aliases within a row), refuses a <path> element that
// names nothing (EmptyPathRefusal; an empty one passes only where it means
// the whole store, EmptyPathMeansWhole), reads the arguments by
// its form, checks them (missing ones, then control bytes and unsafe exact
// store paths) and runs it. A verb that matches no row gets the unknown-verb
// reply.
std::string DispatchVerb(const FamilyTable& family, Console& console, const std::string& verb,
                         const std::string& args);

// "ERROR: <opening> '<verb>' (<listed names joined by |>)<tail>".
std::string UnknownVerbReply(const FamilyTable& family, const std::string& verb);
