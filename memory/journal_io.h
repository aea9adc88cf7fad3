// The journal file operations of a context, for the code of this folder.
// The caller holds the context (ContextHold).
#pragma once

#include <string>

#include "memory/context.h"

// Replaces the journal by the bytes (magic included): data.mem is kept as
// data.mem.last, the bytes written to a temp file of its own, synced,
// renamed over data.mem, the folder synced; then the context's view of the
// file is updated. False with lastError set when a step failed; data.mem then still
// holds what it held.
bool RewriteJournal(MemoryContext& context, const std::string& bytes);

// The magic followed by the first `size` bytes of the arena.
std::string JournalBytes(const MemoryContext& context, std::uint64_t size);

// The folder of a context's journal.
std::string ContextFolder(const MemoryContext& context);
