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

// The fsvctl: rows' handlers.
std::string EmitRequest(VerbCall& call);
std::string EmitList(VerbCall& call);
std::string EmitCancel(VerbCall& call);
std::string EmitCommit(VerbCall& call);

// Carries out an approved emit on the store and returns its report ("emit
// restore-in-place ...: N written, ..."), which begins "ERROR: " when the
// run could not start or when any file failed (", N failed").
std::string ExecuteApprovedEmit(VcStore& store, const std::string& path, char mode, const std::string& destination,
                                const std::string& asof);
