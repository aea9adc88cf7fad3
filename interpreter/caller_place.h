// Where a name typed by a caller lands: the project the caller works in.
// A caller whose folder (CallerContext::Cwd) lies inside an enrolled root
// works in that project, the innermost root when roots nest, so a relative
// name is taken from that folder and lands in that store; a caller outside
// every enrolled root, or one that sent no folder, works in the active store
// with the name exactly as typed. Folders and roots are compared in their
// canonical form, so a caller inside a link to a project, or a project
// enrolled through a link, is still found.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class Console;
class VcStore;

// The enrolled store whose root holds the caller's folder (the innermost
// one), or null when the caller sent no folder or works outside every
// enrolled root.
VcStore* CallerStore(const Console& console);

// The store a verb without a path acts on: CallerStore, else the active
// store.
VcStore* WorkingStore(const Console& console);

struct NamePlace {
  VcStore* store = nullptr;  // null when refused
  std::string path;          // the store path (relative to its root)
  std::string refusal;       // "ERROR: ..." when the name lands outside every enrolled root
};

// The enrolled stores, in enrolment order, that hold the store path (after a
// pending outside change of it is taken in); none for a path that is not a
// safe relative one.
std::vector<VcStore*> EnrolledHolders(Console& console, const std::string& path);

// The refusal text (without "ERROR: ") of a name that several stores hold:
// the count, " files match '<name>' — did you mean:", a line per store with
// its root, "/" and the path, then "(give a fuller or absolute path to pick
// one)".
std::string SeveralMatchesText(const std::vector<VcStore*>& holders, const std::string& name,
                               const std::string& path);

// Where the caller's action records ("action_<name>.md") live: at the root
// of the store the caller works in (WorkingStore: its project, from any
// folder of it, else the active store), under the store path as written.
// Promotion (its check that the name is free, and its write), replay and
// the MCP prompts all look there, so a record promoted from any folder is
// the one every one of them finds.
struct ActionRecordsPlace {
  VcStore* store = nullptr;
  // The folder a line naming a record by its store path runs from (set it
  // with CallerContext::FolderScope): the project's root when the caller
  // works in one, so the bare name lands at the root and not in the
  // caller's folder; "" outside every project, where a bare name is a
  // store path of the active store already. A door, which reaches the
  // resident only through lines, reads the same two facts from the header
  // of the caller's fsstat:paths listing: its root, when it says the names
  // start from a folder.
  std::string folder;
};
ActionRecordsPlace ActionRecordsOf(const Console& console);

// The place of a name as typed. A relative name from a caller inside an
// enrolled root is joined to the caller's folder, ".." and "." taken away,
// and lands in the innermost enrolled root that holds the result (which may
// be another project than the caller's); outside all of them it is refused
// with the roots named. A relative name from a caller outside every
// project that two or more enrolled stores hold is refused as ambiguous
// (SeveralMatchesText), so no verb picks one of them silently. Any other
// name lands in the active store exactly as typed.
NamePlace PlaceName(Console& console, const std::string& name);

// The enrolled store whose root holds the place where a write to `path`
// (absolute) lands, the innermost one, with `rest` set to the place below
// its root ("" for the root itself); null when it lies in no project. The
// place is judged in its canonical form with a link as its last name
// followed, so a link on the way or at the end counts where the bytes land.
// Reads enrolledStores: under the interpreter lock.
VcStore* LandingStore(const Console& console, const std::string& path, std::string* rest);

// The refusal of a file a door is about to write on disk at a path the
// caller chose (an absolute path), "" when it may be written. Refused: a
// FIFO, socket or device there ("ERROR: not a regular file: <path>"; the
// write would block the resident), and a path that, in its canonical form
// with a link as its last name followed, lies inside an enrolled root under
// a name that root's store never versions ("ERROR: <path> lies in the
// project <root>, whose store would never see it: " + NeverVersionedRefusal,
// vcstore/policy.h, of the path below the innermost root that holds it).
// The emit's write-out, which writes working files outside the store's own
// operations (those ask the same rule themselves), asks this before it
// writes anything, so no such write lands in a project unseen by its store.
// Reads enrolledStores: under the interpreter lock.
std::string WriteLandingRefusal(const Console& console, const std::string& path);

// "ERROR: not a regular file: <path>" when a FIFO, socket or device stands
// at the path (links followed): opening it to write would block the
// resident. "" otherwise. The raw disk verbs, which write unversioned names
// on purpose, ask only this.
std::string SpecialFileRefusal(const std::string& path);

// How a listing names the files of one store: the caller's place (its
// folder and the project it lies in) and the store's root, worked out once
// when the listing starts (each asks the disk for a canonical path), so a
// listing of many files names every row from memory. Build it with
// ListedNamesFor; it holds no pointer into the console or the store.
//
// The names start from the caller's folder (canonical, "/" between names)
// when it lies inside an enrolled root, where PlaceName joins a relative
// name to it; a caller that sent no folder or works outside every project
// gets every file by its store path, which it names the file by.
struct ListedNames {
  std::string folder;              // "" when names are store paths
  bool relative = false;           // names start from `folder` (the store has a root)
  std::vector<std::string> from;   // the folder's names, "/" taken away
  std::vector<std::string> root;   // the store root's canonical names
  std::size_t shared = 0;          // how many names of `from` and `root` agree from the start
};

// The names of the store's files as the calling thread's caller sees them.
// Reads enrolledStores: under the interpreter lock.
ListedNames ListedNamesFor(const Console& console, const VcStore& store);

// The name a listing prints for a path of the store, so that a path verb
// typed in the same folder takes it back (PlaceName's inverse): from inside
// a project, the file's place relative to the caller's folder, with ".." where
// it lies beside or above (as GNU tools print), even in another project;
// outside every project the store path itself, which a caller there names
// the file by. A pattern a listing takes is matched against this name, the
// one its rows show.
std::string ListedName(const ListedNames& names, const std::string& path);

// "  (names from <folder>)" when the names start from a folder, else "": the
// clause a listing's header carries, so a reader that joins a printed name
// to a folder (a door turning it into an absolute path) knows which.
std::string ListedNamesClause(const ListedNames& names);

// "<root>" of the store, for the replies that name where they wrote.
std::string StoreLabel(const VcStore& store);
