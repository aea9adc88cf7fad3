// The fsraw: family: plain disk copy, move and remove, outside version
// control. No store changes here; a change inside a watched store root
// reaches that store later through its watcher; a name the store never
// versions stays unversioned (that is what this family is for), but a
// landing on a FIFO, socket or device is refused rather than waited on. A
// relative path means the caller's folder; that one absolute path is offered to
// edit-history tracking first and then handed to the node's disk operation,
// so the file archived is the file changed. A file of an enrolled project that
// an operation replaces, moves away or removes first has what it holds
// unrecorded kept as a version (TakeInBeforeWrite); when that cannot be
// kept, nothing is done. Paths are data, never part of a shell line.
#include <string>

#include "fscommands/edit_history.h"
#include "fscommands/fsraw_verbs.h"
#include "fscommands/verb_table.h"
#include "interpreter/caller_place.h"
#include "interpreter/in_place_write.h"
#include "support/caller_context.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "vcstore/node.h"

namespace {

std::string CallerAbsolute(const std::string& path) {
  if (IsAbsolutePath(path)) return FullPathName(path);
  std::string base = CallerContext::Cwd();
  if (base.empty()) base = CurrentDirOrExeDir();
  return FullPathName(JoinPath(base, path));
}

// The file a copy or move replaces: inside an existing folder, the entry of
// the source's name there.
std::string Landing(const std::string& source, const std::string& destination) {
  return IsDirectory(destination) ? JoinPath(destination, BaseName(source)) : destination;
}

mrw::File DiskNode(const std::string& path) {
  mrw::File node;
  node.name = path;
  return node;
}

std::string RawCopy(VerbCall& call) {
  const std::string& src = call.words[0];
  const std::string& dst = call.words[1];
  const std::string from = CallerAbsolute(src);
  const std::string to = CallerAbsolute(dst);
  if (std::string special = SpecialFileRefusal(Landing(from, to)); !special.empty()) return special;
  if (std::string kept = TakeInBeforeWrite(call.console, Landing(from, to)); !kept.empty()) return kept;
  TrackEditHistory(call.console, Landing(from, to));
  if (!DiskNode(from).copyTo(to)) return "ERROR: raw copy failed";
  return "OK: raw copy " + src + " -> " + dst;
}

std::string RawMove(VerbCall& call) {
  const std::string& src = call.words[0];
  const std::string& dst = call.words[1];
  const std::string from = CallerAbsolute(src);
  const std::string to = CallerAbsolute(dst);
  if (std::string special = SpecialFileRefusal(Landing(from, to)); !special.empty()) return special;
  for (const std::string& changed : {from, Landing(from, to)}) {
    if (std::string kept = TakeInBeforeWrite(call.console, changed); !kept.empty()) return kept;
  }
  TrackEditHistory(call.console, from);
  TrackEditHistory(call.console, Landing(from, to));
  if (!DiskNode(from).moveTo(to)) return "ERROR: raw move failed";
  return "OK: raw move " + src + " -> " + dst;
}

std::string RawRemove(VerbCall& call) {
  const std::string& path = call.words[0];
  const std::string target = CallerAbsolute(path);
  if (std::string kept = TakeInBeforeWrite(call.console, target); !kept.empty()) return kept;
  TrackEditHistory(call.console, target);
  if (!DiskNode(target).removeFromDisk()) return "ERROR: raw remove failed";
  return "OK: raw remove " + path;
}

constexpr VerbRow kFsrawRows[] = {
    {{"copy", "cp"}, ArgForm::Words, 2, "<src> <dst>", true, 0, RawCopy},
    {{"move", "mv", "rename"}, ArgForm::Words, 2, "<src> <dst>", true, 0, RawMove},
    {{"remove", "rm", "del", "delete"}, ArgForm::Words, 1, "<path>", true, 0, RawRemove},
};

constexpr FamilyTable kFsraw{"fsraw", "unknown fsraw op", "", kFsrawRows};

}  // namespace

std::string FsrawVerbs(Console& console, const std::string& verb, const std::string& args) {
  return DispatchVerb(kFsraw, console, verb, args);
}
