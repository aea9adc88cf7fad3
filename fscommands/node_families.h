// The file-system families that create, lock and inspect store nodes, and
// the plain words dir and ls. Called through the interpreter's family table
// like the handlers of file_families.h: the console, the verb as typed after
// the colon, the rest of the line; each returns the reply.
#pragma once

#include <string>

class Console;

// status, toggle, transfer: who holds a path's lock, taking or dropping it
// by hand, handing it to another seat.
std::string FslockVerbs(Console& console, const std::string& verb, const std::string& args);

// file, dir: new versioned files and folder nodes in the active store.
std::string FsmkVerbs(Console& console, const std::string& verb, const std::string& args);

// exists, version, ls, stores, vcstatus, history, paths: read-only questions
// about the stores; vcstatus and history answer JSON.
std::string FsstatVerbs(Console& console, const std::string& verb, const std::string& args);

// dir and ls (the verb is ignored): the active store's files, the versioned
// files below a folder of an enrolled store, or a plain disk folder. Runs in
// a nesting frame of its own whose turn text is "dir" or "dir <path>".
std::string ListDirectory(Console& console, const std::string& verb, const std::string& args);

// help, author, dump, reload, flush, stats, turndepth, turns, promote,
// actionrun, policy, checkpoint: housekeeping of the workspace.
std::string FssysVerbs(Console& console, const std::string& verb, const std::string& args);
