// File-name resolution: turns a name as agents and people type it (relative
// to the folder they work in, relative to an enrolled directory, absolute)
// into one node of one of the console's stores.
#pragma once

#include <string>

#include "fscommands/held_node.h"

class Console;

// A relative name from a caller whose folder lies inside an enrolled root is
// looked up where PlaceName (interpreter/caller_place.h) puts it, else by
// step 1 alone (an outer root that holds it); a name PlaceName refuses
// (outside every root) gives none with the refusal in `error`. Otherwise
// tries, in this order:
//  1. the absolute form of the name (the name itself when it starts with "/",
//     else the caller's folder, CallerContext::Cwd, joined with it) against
//     the disk roots of the enrolled stores and the primary store: the
//     longest root that holds the rest as a store path wins, the earlier
//     store among equal roots;
//  2. for a relative name, the name as a store path of every enrolled store:
//     one store holding it answers; several fill `error` with the candidates
//     and give none;
//  3. the name exactly as typed in the active store.
// Paths compare byte for byte. A rest or a name that is not a safe store
// path (IsSafeRelativePath) is never looked up, so resolution cannot reach
// outside a root. `error`, when given, is cleared on entry and set only for
// several matches or a refused place. The result holds the lock of the store it names; on a
// miss it holds nothing and its store is null.
HeldNode ResolveStoreFileName(Console& console, const std::string& name, std::string* error);

// The reply of a verb whose name resolved to nothing, given the resolution's
// error text: the several-matches text; else the refusal of path_guard.h
// when the name lands on a link or a special file below a store's root (no
// store holds such a thing); else "ERROR: no such file: " + the name.
std::string NamedMissReply(Console& console, const std::string& error, const std::string& name);

// ResolveStoreFileName for verbs that want a file: a miss, or a folder,
// leaves the verb's refusal in `reply` ("ERROR: " + the several-matches text;
// else the link or special-file refusal of path_guard.h when the name lands
// on one below a store's root, since no store holds such a thing; else
// "ERROR: no such file: " + the name) and gives an empty result that holds
// no lock.
HeldNode ResolveFileNamed(Console& console, const std::string& name, std::string& reply);

// The name a verb acts on for a name as typed. Control bytes are refused in
// what is typed, so a name is reached in the spelling the listings print
// (ShownName, shown_names.h: "\xNN" for a byte below 0x20, "\\" for a
// backslash): the name decoded (ReadShownName) when the typed text holds a
// backslash and the decoded name names a node (ResolveStoreFileName), even
// when the text as typed names another; else the name as typed, so a name
// holding a backslash that is no escape is reached as typed. `reached` says
// whether the decoded name was taken.
std::string ReachableSpelling(Console& console, const std::string& typed, bool* reached = nullptr);
