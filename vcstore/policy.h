// The admission policy of a store: which files are versioned, whether the
// store watches its root, the enrolment size limit, and cache mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Kind 1: the 107 source and text extensions; kind 2: the 58 build, binary
// and media extensions; any other kind: empty. The kinds equal the extension
// modes that use them as defaults.
std::vector<std::string> DefaultExtensionList(unsigned kind);

// A plain value; a store keeps its own copy.
struct VcPolicy {
  std::uint8_t scope = 0;    // 0 = all (mirrored at load), 1 = edited (mirrored at first write)
  std::uint8_t extMode = 2;  // 0 = none (admit all), 1 = only the listed, 2 = all but the listed
  std::vector<std::string> exts = DefaultExtensionList(2);  // lower case, each with its leading "."
  bool watch = true;                          // run a watcher over the root
  std::uint64_t maxRepoBytes = 209715200;     // enrolment limit, 0 = unlimited; the store only keeps it
  bool cachewt = false;                       // cache write-through: no versions, writes go to the real file
};

// Whether the path is versioned under the policy: its base name's extension
// (from the last ".", lower-cased ASCII; empty without a "."; ".gitignore" is
// all extension) tested against the list by the extension mode.
bool PolicyAdmits(const VcPolicy& policy, const std::string& path);

// The one-line form, such as "scope=all ext=allbut:default watch=on max=209715200".
std::string FormatPolicy(const VcPolicy& policy);

// Whether the path's last component ends with ".tombstone", ".tmp$" or
// ".oldversions" (exact, case-sensitive): the store's own machinery names.
bool IsMachineryName(const std::string& path);

// The refusal of a machinery name: "reserved name: '<base name>' uses a
// machinery suffix (.tombstone / .tmp$ / .oldversions)".
std::string ReservedNameMessage(const std::string& path);

// The refusal of a path the store never versions (NeverVersionedPath,
// support/unversioned_names.h: a hidden or machinery name in any of its
// components), "" for one it may version. A last name with a machinery
// suffix gets ReservedNameMessage; any other "'<path>' is a name the store
// never versions (...)". Every operation that makes or moves a file asks
// this first, so that what a store accepts its walks always find again.
std::string NeverVersionedRefusal(const std::string& path);
