// The checkpoint log "current-work.md" in the workspace root: people and bots
// record what is in progress, newest entry first, and every bot that boots
// later is told the "## LATEST" entry. Recording rewrites the file whole
// through a temp file of its own and an atomic replace (never through a
// link), so a reader sees the old or the new file, never a mix; the last
// writer wins across processes.
//
// Callers hold the interpreter lock (or run alone on the command-line road),
// so two records of one process never interleave.
#pragma once

#include <string>

// Full path of the checkpoint file.
std::string CheckpointFilePath();

// "fssys:checkpoint" with the trimmed argument text: empty or "show" (any
// case) shows the newest entry; anything else is recorded by the author.
std::string RunCheckpoint(const std::string& text, const std::string& author);
