// The journal file operations of a context, for the code of this folder.
// The caller holds the context (ContextHold).
#pragma once

#include <string>

#include "memory/context.h"

// Replaces the journal by magic + body: data.mem copied to data.mem.last,
// body written to "data.mem.tmp$", synced, renamed over data.mem, folder
// synced; then the context's view of the file is updated. False with
// lastError set when a step failed; data.mem is then unchanged.
bool RewriteJournal(MemoryContext& context, const char* body, std::uint64_t size);

// The folder of a context's journal.
std::string ContextFolder(const MemoryContext& context);
