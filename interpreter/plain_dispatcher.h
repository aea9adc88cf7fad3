// The plain dispatcher: decides what a plain line is. In a fixed order it
// recognises a pending model choice, the "!" shell escape, the product's
// prefix words, the raw/cooked switch, help, the dotted verb families, the
// lock verbs, the file words, the file search, enrolment and the
// version-control namespace words, and hands everything else to the
// plain-language translator.
//
// Runs inside RunPlainLine's frame: on the resident under the interpreter
// lock, on the command-line road on the one command thread. The raw counter
// it keeps is therefore touched by one line at a time and needs no lock.
#pragma once

#include <string>

class Console;

// The reply to one plain line (the line as RunPlainLine got it).
std::string PlainDispatcher(Console& console, const std::string& line);

// "copy", "cp", "move", "mv", "rename", "remove", "rm", "del" or "delete",
// compared exactly: the words that run unversioned in raw mode.
bool IsRawFileOpWord(const std::string& word);

// The version-control namespace word's code: 1 fsvctl ("versioncontrol",
// "vctl", "vc", "sourcecontrol"), 2 fs, 3 fsraw ("raw", "os"), 4 fsmk ("mk"),
// 5 fslock ("concurrency"), 6 fsstat ("inspect", "stat", "info"), 7 fssys
// ("system", "session", "sys", "admin"); 0 for any other word. Compared
// exactly.
int VcNamespaceCode(const std::string& word);
