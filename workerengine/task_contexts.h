// The memory contexts of queued tasks: one per task, named after its node
// and id, opened through the resident's console. The console owns them and
// closes them when it goes, so closing the opener first stops the engine.
#pragma once

#include <functional>
#include <string>

class MemoryContext;

// (context name) -> the open context, or null when none can be opened here
// (the resident is closing, or it follows another's data root).
using TaskContextOpener = std::function<MemoryContext*(const std::string& name)>;

// Installs the opener and lets the process's engine run; an empty one
// closes it and stops the engine (no step touches a task's context
// afterwards), then waits for the release of every live-bot session.
void InstallTaskContextOpener(TaskContextOpener opener);

// Null when no opener is installed or it could not open the context. Not
// under ChatMutex: opening takes the interpreter lock.
MemoryContext* OpenTaskContext(const std::string& name);

// "marrownode/<node>/<task id>"
std::string TaskContextName(const std::string& node, const std::string& id);
