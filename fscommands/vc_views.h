// Read-only views of version control for the workstation: the files of an
// enrolled folder, a file's versions, a folded diff of two versions, one
// version's content (its first part, or a run of its lines), the newest
// changes of every store, and what approving a pending emit would write.
// Folders, paths and numbers arrive as values, never inside a command line,
// so any name a store holds can be shown; and no view records a turn, so a
// page may ask again whenever the store changes.
//
// Each answer is JSON: {"ok":true,...} or {"ok":false,"error":"<one
// sentence>"} with an HTTP status (400 for a bad value, 404 for a folder,
// file, version or pending emit that is not there).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "fscommands/line_pieces.h"

class Console;

// A parameter's value by name; "" when it was not given.
using VcViewParam = std::function<std::string(const char* name)>;

struct VcViewAnswer {
  std::string status = "200 OK";
  std::string json;
};

// The part of a version "open" shows unless asked for all of it, and the
// most lines and bytes of lines a folded diff carries before it says it
// stopped ("truncated"). A run of lines and a diff's hunks carry long lines
// as pieces (line_pieces.h), and their "cuts" say which bytes of which
// line came.
inline constexpr std::size_t kOpenFirstPartBytes = 1048576;
inline constexpr std::size_t kFoldedDiffLineLimit = 20000;
inline constexpr std::size_t kFoldedDiffByteLimit = 1048576;

// Runs one view: "files" (dir; offset, limit and filter for one page of
// the files whose name below dir holds the filter, ASCII letters in either
// case), "log" (path), "diff" (path, a, b, context), "open" (path, version,
// limit; or from, count and at for a run of lines beginning `at` bytes
// into line `from`, with the version's line count and the cut lines; the
// whole run comes at once, its lines cut to the window's bounds),
// "changes" (limit), "preview" (id or path and asof, mode, dest). An unknown view is
// a 404 answer. The caller holds the console's interpreter lock (a framed
// call), as for a command line.
VcViewAnswer RunVcView(Console& console, const std::string& view, const VcViewParam& param);

// Whether a view waits for the stores a resident loads at its start before
// it runs. "files" does not: it lists the stores already loaded, and its
// answer's "loading" says others are still coming (an empty list when the
// folder's own store is one of them).
bool VcViewWaitsForStores(const std::string& view);
// Whether a view reads the newest history lines of every store: it waits
// as well for the start-up to have built them (WaitForStartupTimelines), so
// that it never reads a whole mirror while it holds the interpreter lock.
bool VcViewReadsTimelines(const std::string& view);
