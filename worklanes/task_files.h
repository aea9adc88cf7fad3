// The harness's task files: one text file per task in the tasks folder, so
// that a restarted resident finds its tasks where they were. The folder and
// the field escaping are shared with the orchestration's otask files; the
// review logs ("<task>.finished.md") lie in the same folder. The loader
// reads only names ending in ".task".
//
// A file is lines of "key<TAB>value", LF-ended: name, goal, nprog, nrev,
// state, paused, cur, meistro, planprog, planrev, planflags (always all
// eleven), then one "prog" and "rev" line per slot, one "step" line per
// step (status, title, desc, keywords, notes, TAB-separated) and one
// "event" line per event. goal, the plans and the step texts are escaped
// with EscapeTaskField; the other values are written as they are.
//
// Saving: SaveHarnessTask takes a snapshot of the task under ChatMutex and
// writes it after the lock is let go, whole and in order
// (queued_file_writes.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "worklanes/harness_task.h"

// WorkspaceRoot() + "/.Marrowin/tasks", computed on every call; not created.
std::string HarnessTasksDir();

// The file of a task name: HarnessTasksDir() + "/" + name + ".task".
std::string HarnessTaskFilePath(const std::string& name);

// A backslash becomes "\\", LF "\n", TAB "\t"; CR is dropped; every other
// byte is copied. The result holds no LF and no TAB.
std::string EscapeTaskField(const std::string& text);

// "\n" gives LF, "\t" TAB, a backslash and any other byte that byte; a lone
// backslash at the end stays.
std::string UnescapeTaskField(const std::string& text);

// A number of a task file or a route parameter, read the atoi way: leading
// blanks and a sign, digits up to the first other byte, 0 without digits;
// saturated at the 32-bit limits instead of overflowing.
std::int32_t ReadTaskNumber(const std::string& text);

// A value split at every TAB; empty fields kept, never an empty list.
std::vector<std::string> SplitTaskFields(const std::string& value);

// An unsigned number of a task file read the atoi way, saturating at the
// 64-bit limits: a negative one wraps (a cursor past every step, which the
// readers clamp), every unsigned value the writers put out reads back
// unchanged.
std::uint64_t ReadTaskUnsigned(const std::string& text);

// Calls apply(key, value) for each "key<TAB>value" line of a task file
// text, in order: one CR before each LF dropped, empty lines and lines
// without a TAB skipped. Otask files share the form.
void ForEachTaskFileLine(const std::string& text,
                         const std::function<void(const std::string&, const std::string&)>& apply);

// The whole file text of the task.
std::string TaskFileText(const HarnessTask& task);

// The task a file text describes, from the defaults, read line by line
// (one CR before each LF dropped; empty lines, lines without a TAB and
// unknown keys skipped; a scalar given twice keeps the later value, lists
// accumulate). The name is "" when the text holds no usable "name" line.
HarnessTask ParseTaskFile(const std::string& text);

// Snapshots the task (its file text, and its listed JSON refreshed) and
// writes the file once ChatMutex is let go (harness_hold.h). Caller holds
// ChatMutex. A file that cannot be written is not reported: the task stays
// right in memory and the next save writes it.
void SaveHarnessTask(HarnessTask& task);

// Removes the task's file the same way (after the release, never undone by
// an older save still under way). Caller holds ChatMutex.
void RemoveHarnessTaskFile(const std::string& name);

// Reads every "*.task" file of the tasks folder into HarnessTasks, keyed by
// its "name" line; a later-listed file with the same name wins. A file
// whose name the create route could not have made (not a sanitised task
// name) is skipped, as is one without a name. Caller holds ChatMutex
// (the server start, before it serves).
void LoadHarnessTasks();
