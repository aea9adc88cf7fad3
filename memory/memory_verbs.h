// The memory.* command family: one verb and its argument text in, one reply
// text out ("OK..." or "ERROR: ..."). Runs on the thread of the command
// line under the console's interpreterLock; keeps its contexts in the
// console's `memoryContexts`.
#pragma once

#include <string>

class Console;

std::string MemoryVerbs(Console& console, const std::string& verb, const std::string& args);

// The help reply: the fixed introduction and one entry per capability.
std::string MemoryHelp();

// Hands MemoryVerbs to the interpreter as VerbFamily::Memory.
void InstallMemoryVerbs();
