// Opening memory contexts by name. The console's `memoryContexts` is the
// registry: name (byte for byte) -> owned context, open until the console
// is destroyed. The caller holds the console's interpreterLock (or is the
// only thread running lines).
#pragma once

#include <string>

class Console;
class MemoryContext;

// The context of that name: from the registry, else its folder under the
// contexts folder (created with "context.id" when new) and its journal
// loaded. Never fails; a context whose folder cannot be written refuses
// appends instead.
MemoryContext& OpenContextDir(Console& console, const std::string& name);

// Whether the context of that name is there: open in the registry, or its
// folder under the contexts folder (what memory.contexts lists). Makes
// nothing.
bool ContextExists(Console& console, const std::string& name);

// The data root without trailing separators + "/.contexts".
std::string ContextsRoot();

// The folder of a context name: ContextsDir() + "/" + SafeFileKey(name).
// The key is injective, so two names never share a folder.
std::string ContextFolderOf(const std::string& name);
