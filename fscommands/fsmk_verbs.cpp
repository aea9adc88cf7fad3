// The fsmk: family: a new versioned file with optional content, or a folder
// node, in the store the frame placed the path in (the caller's project, else
// the active store) under its store path (the frame has checked it).
// Action promotion writes its action files through fsmk:file.
#include <memory>
#include <string>

#include "fscommands/held_node.h"
#include "fscommands/node_families.h"
#include "fscommands/path_guard.h"
#include "fscommands/verb_table.h"
#include "interpreter/console.h"
#include "support/markup.h"
#include "vcstore/store.h"

namespace {

// A file already under the path keeps its history: the content becomes its
// next version (a deleted one's "restore"); the store refuses machinery
// names and paths its policy does not admit. A
// failed create leaves no folder it made on the way.
std::string MakeFile(VerbCall& call) {
  mrw::File fresh;
  fresh.name = call.path;
  fresh.workingBytes = ExtractElementText(call.args, "content");
  HeldNode held = LookUpExact(*call.store, call.path);
  VcStore& store = *held.store;
  const FolderTrail trail(store.GetDiskRoot(), call.path);
  if (!store.CreateVersionedFile(&fresh)) {
    trail.Undo();
    return "ERROR: " + store.lastError;
  }
  const mrw::iFileSystemObj* made = store.ResolveNode(call.path);
  return "OK: created file " + call.path + " v" + std::to_string(made != nullptr ? made->version() : 1);
}

// The folder exists only as a node of the store: nothing on disk, no
// history line, no version hook. An existing folder node stays and the
// answer is the same; a file under the path is never replaced by a folder.
std::string MakeDir(VerbCall& call) {
  HeldNode held = LookUpExact(*call.store, call.path);
  if (held.file() != nullptr) return "ERROR: a file already exists at " + call.path;
  if (!held) {
    auto folder = std::make_unique<mrw::Directory>();
    folder->name = call.path;
    held.store->pathIndex.Put(std::move(folder));
    held.store->NoteFilesChanged();
  }
  return "OK: created dir " + call.path;
}

constexpr VerbRow kFsmkRows[] = {
    {{"file", "new", "create", "newfile", "touch"},
     ArgForm::NamedPath,
     1,
     "<path> [<content><![CDATA[..]]></content>]",
     true,
     1,
     MakeFile},
    {{"dir", "mkdir", "folder", "newdir"}, ArgForm::NamedPath, 1, "<path>", true, 1, MakeDir},
};

constexpr FamilyTable kFsmk{"fsmk", "unknown fsmk op", "", kFsmkRows};

}  // namespace

std::string FsmkVerbs(Console& console, const std::string& verb, const std::string& args) {
  return DispatchVerb(kFsmk, console, verb, args);
}
