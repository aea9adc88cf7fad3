// The names a memory line chooses, a context's and a topic's, are drawn on
// the page (the Memory tab, the context listing) as they are written: a new
// one holds no character a reader cannot see for what it is
// (NameCharacterFault, support/chat_name_rule.h). Names stored before the
// rule stay usable: a context that exists and a topic its context holds are
// never refused.
//
// Callers hold the console's interpreterLock, as every memory verb does.
#pragma once

#include <string>

class Console;
class MemoryContext;

// Why the context name may not be used, "" when it may: the reason, for a
// context that is neither open nor on disk.
std::string NewContextNameFault(Console& console, const std::string& name);

// Why the topic may not be filed in the context, "" when it may: the
// reason, for a topic the context does not hold. Takes a hold.
std::string NewTopicNameFault(MemoryContext& context, const std::string& topic);
