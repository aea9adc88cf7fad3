// Emit and approval: a bot may ask for the files of the active store (or of
// one folder or file in it) to be brought back to what they held at an
// earlier moment, but only a person carries that out. fsvctl:emit files a
// pending request; the version-control panel's approval route runs
// fsvctl:emitcommit, which restores in place as new versions (mode A) or
// writes the old contents out under a destination folder (mode B).
//
// Locking: the pending list lives in the console and is touched only under
// the interpreter lock; ExecuteApprovedEmit holds the store's lock for its
// whole run, so the watcher and other doors see none or all of its changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vcstore/shared_bytes.h"

class Console;
class VcStore;
struct VerbCall;

// One filed request; lives in memory only (a restart forgets it).
struct PendingEmit {
  std::uint32_t id = 0;
  std::string who;     // the identity that filed it
  std::string subrel;  // store path; empty: the whole store
  std::string asof;    // time stamp text; empty: the latest content
  std::string desc;    // "emit <subrel|(store)> as-of <asof>" or "... latest"
};

// The pending emit with that id, or null; under the interpreter lock.
const PendingEmit* FindPendingEmit(const Console& console, std::uint32_t id);

// The fsvctl: rows' handlers.
std::string EmitRequest(VerbCall& call);
std::string EmitList(VerbCall& call);
std::string EmitCancel(VerbCall& call);
std::string EmitCommit(VerbCall& call);

// One selected file of an emit as it would be carried out.
struct EmitStep {
  enum class Action {
    Write,      // mode A: the wanted content becomes a new version; B: written to target
    Unchanged,  // mode A: the file holds that already (or is deleted, as wanted)
    Delete,     // mode A: deleted at that time and live now: tombstoned
    NotYet,     // the file did not exist yet at the as-of time: left alone
    Skip,       // deleted then (or now, without a time): nothing to write
    Unreadable, // the wanted version's archived copy cannot be read: fails
  };
  Action action = Action::Skip;
  std::string key;                      // store path
  std::uint32_t fromVersion = 0;        // the version whose content is wanted; 0 for none
  std::uint32_t currentVersion = 0;     // the file's version now
  bool deletedNow = false;              // the file's last version is a tombstone
  std::string target;                   // the file on disk that is written or deleted
  const SharedBytes* content = nullptr;  // the wanted bytes held in memory; valid under the store's lock only
  std::string archived;                  // the wanted bytes read from an archived copy
  bool fromArchive = false;              // the wanted bytes are `archived`, not *content

  bool HasWanted() const { return fromArchive || content != nullptr; }
  std::string_view Wanted() const { return fromArchive ? std::string_view(archived) : content->view(); }
};

struct EmitPlan {
  std::string error;  // "ERROR: ..." when the run cannot start
  std::string root;   // the store's disk root
  std::vector<EmitStep> steps;  // in ascending key order
};

// What an approval would do, file by file, decided as ExecuteApprovedEmit
// decides it. A write-out any of whose files would land inside an enrolled
// root under a name that root's store never versions is refused as a whole
// (WriteLandingRefusal, interpreter/caller_place.h), as is one onto a
// FIFO, socket or device, before anything is written. Takes the store's lock; the steps' content pointers are valid
// only while the caller holds it too. Under the interpreter lock (reads the
// console's enrolled stores).
EmitPlan PlanEmit(const Console& console, VcStore& store, const std::string& path, char mode,
                  const std::string& destination, const std::string& asof);

// Carries out an approved emit on the store and returns its report ("emit
// restore-in-place ...: N written, ..."), which begins "ERROR: " when the
// run could not start or when any file failed (", N failed"). The versions
// it makes carry the approver's name as their author when one is given. A
// write-out onto a file of an enrolled project first records what that file
// holds unrecorded (TakeInBeforeWrite, interpreter/in_place_write.h); a file
// whose bytes cannot be kept is left alone and counts as failed.
std::string ExecuteApprovedEmit(const Console& console, VcStore& store, const std::string& path, char mode,
                                const std::string& destination, const std::string& asof,
                                const std::string& approver = std::string());
