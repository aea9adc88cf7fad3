// The fs: family: read a file, delete it, move it, copy it, bring it back.
// Nothing is erased: a delete is a tombstone version, a move carries the
// history to the new path, a copy onto a file is a new version of that file.
// cat resolves its name loosely; the other verbs take the store path where
// the frame placed it (the caller's project, else the active store, exactly
// as typed) after checking it: safe relative
// paths that pass no link and name no special file below the root). A verb
// that fails leaves no folder it made on the way. Each verb
// holds the store's lock from its lookup to its last use of the node.
#include <string>

#include "fscommands/file_families.h"
#include "fscommands/held_node.h"
#include "fscommands/name_resolution.h"
#include "fscommands/path_guard.h"
#include "fscommands/verb_table.h"
#include "interpreter/console.h"
#include "support/reply_facts.h"
#include "vcstore/copy_links.h"
#include "vcstore/mirror.h"
#include "vcstore/store.h"

namespace {

std::string Cat(VerbCall& call) {
  const std::string& name = call.words[0];
  std::string reply;
  HeldNode found = ResolveFileNamed(call.console, name, reply);
  if (!found) return reply;
  const mrw::File* file = found.file();
  if (IsTombstoned(*file)) return "ERROR: file tombstoned: " + name + " (fs:restore to bring it back)";
  return BytesReply(FileContentString(*file));
}

// The file of the verb's store under its store path, with the store's lock
// held; `reply` gets the refusal when the path names no file.
HeldNode ActiveFile(VcStore& store, const std::string& path, std::string& reply) {
  HeldNode found = LookUpExact(store, path);
  if (found.file() == nullptr) {
    reply = "ERROR: no such file: " + path;
    found.Release();
  }
  return found;
}

std::string Remove(VerbCall& call) {
  const std::string& path = call.words[0];
  std::string reply;
  HeldNode found = ActiveFile(*call.store, path, reply);
  if (!found) return reply;
  if (!found.store->TombstoneFile(found.node)) return "ERROR: " + found.store->lastError;
  return "OK: tombstoned " + path + " (append-only; fs:restore to undo)";
}

std::string Move(VerbCall& call) {
  const std::string& source = call.words[0];
  const std::string& destination = call.words[1];
  std::string reply;
  HeldNode found = ActiveFile(*call.store, source, reply);
  if (!found) return reply;
  VcStore& store = *found.store;
  // Onto a deleted file the move continues that file's chain (store.h).
  const mrw::File* dead = mrw::AsFile(store.ResolveNode(destination));
  const bool ontoDeleted = dead != nullptr && IsTombstoned(*dead) && !store.policy.cachewt;
  const FolderTrail trail(store.GetDiskRoot(), destination);
  if (!store.MoveVersionedFile(found.node, destination)) {
    trail.Undo();
    return "ERROR: " + store.lastError;
  }
  if (ontoDeleted) {
    const mrw::File* now = mrw::AsFile(store.ResolveNode(destination));
    return "OK: moved " + source + " -> " + destination + " (v" + std::to_string(now != nullptr ? now->version() : 0) +
           " of " + destination + ", whose history continues; " + source + " keeps its own, deleted)";
  }
  return "OK: moved " + source + " -> " + destination + " (history followed)";
}

std::string Copy(VerbCall& call) {
  const std::string& source = call.words[0];
  const std::string& destination = call.words[1];
  std::string reply;
  HeldNode found = ActiveFile(*call.store, source, reply);
  if (!found) return reply;
  if (IsTombstoned(*found.file())) return "ERROR: source is tombstoned: " + source + " (fs:restore it first)";
  VcStore& store = *found.store;
  const SharedBytes bytes = found.file()->workingBytes;
  // The copy's mirror copy is the source's one under a second name when
  // that holds the same bytes.
  const ExtraCopyCandidate sourceCopy(MirrorPathFor(store, source));

  // The same store, so the hold already taken covers this lookup too.
  mrw::iFileSystemObj* target = store.ResolveNode(destination);
  if (target != nullptr && target->kind == mrw::kDirectoryKind) {
    return "ERROR: destination is a directory: " + destination;
  }
  if (mrw::File* existing = mrw::AsFile(target)) {
    // The destination's history continues; a refused check-in (a lock held by
    // another seat, a failed write) leaves its working bytes as they were.
    SharedBytes previous = existing->workingBytes;
    existing->workingBytes = bytes;
    if (!store.CheckInFile(existing, false)) {
      existing->workingBytes = std::move(previous);
      return "ERROR: " + store.lastError;
    }
    return "OK: copied " + source + " -> " + destination + " (v" + std::to_string(existing->version()) +
           "; incoming copy replaced the working bytes)";
  }
  mrw::File fresh;
  fresh.name = destination;
  fresh.workingBytes = bytes;
  const FolderTrail trail(store.GetDiskRoot(), destination);
  if (!store.CreateVersionedFile(&fresh)) {
    trail.Undo();
    return "ERROR: " + store.lastError;
  }
  return "OK: copied " + source + " -> " + destination + " (v1, new versioned file)";
}

std::string Restore(VerbCall& call) {
  const std::string& path = call.words[0];
  std::string reply;
  HeldNode found = ActiveFile(*call.store, path, reply);
  if (!found) return reply;
  if (!found.store->UndeleteFile(found.node)) return "ERROR: " + found.store->lastError;
  return "OK: restored " + path;
}

constexpr VerbRow kFsRows[] = {
    {{"cat", "read"}, ArgForm::Words, 1, "<path>", true, 0, Cat},
    {{"rm", "del", "remove", "delete"}, ArgForm::Words, 1, "<path>", true, 1, Remove},
    {{"move", "mv", "rename"}, ArgForm::Words, 2, "<src> <dst>", true, 2, Move},
    {{"copy", "cp"}, ArgForm::Words, 2, "<src> <dst>", true, 2, Copy},
    {{"restore", "undelete"}, ArgForm::Words, 1, "<path>", true, 1, Restore},
};

constexpr FamilyTable kFs{
    "fs", "unknown fs op",
    ". Use fsmk: to create, fsvctl: for checkout/checkin/log/diff/revert, fsraw: for a direct OS op.", kFsRows};

}  // namespace

std::string FsVerbs(Console& console, const std::string& verb, const std::string& args) {
  return DispatchVerb(kFs, console, verb, args);
}
