// The help topics: one constant row per subsystem that is reached by routes,
// chat lines or verb families rather than by one command word (memory, chat,
// terminals ...). `help <topic>` prints a row, `manual <topic>` opens the
// page the row names, `mw --help` and the overview list the topic names.
// Adding a subsystem is adding a row; nothing here has state or fails.
#pragma once

#include <string>

struct HelpTopic {
  const char* name;      // the word every listing shows, lower case
  const char* synonyms;  // other words a user types for it, blank-separated, lower case
  const char* page;      // the manual page that tells it at length (a file of the manual folder)
  const char* what;      // what it is for, one line
  const char* doors;     // its verbs or routes; lines joined by "\n"
  const char* examples;  // shell lines that run as written, joined by "\n"; "{port}" is the resident's port
};

// The row whose name or synonym is the word (lower case, compared exactly),
// or null.
const HelpTopic* FindHelpTopic(const std::string& word);

// The names of every row, joined by ", ".
std::string HelpTopicNames();

// "<name> — <what>\n", each door line indented by two blanks, each example
// as "  $ <line>" with "{port}" filled in (the port this process serves,
// else 9999), and "  more: mw manual <name>"; every line ends in a newline.
std::string FormatHelpTopic(const HelpTopic& topic);
