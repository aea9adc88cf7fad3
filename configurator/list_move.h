// The ordered list files of the configurator (the skill order and the
// context loadout): one entry per line, positions 1-based.
#pragma once

#include <string>
#include <vector>

// The 1-based position of the first entry equal to name; 0 when absent.
int IndexOfOneBased(const std::vector<std::string>& list, const std::string& name);

// Removes every occurrence of name, then inserts it at position (clamped to
// 1 .. size+1). Returns the position used.
int MoveInList(std::vector<std::string>& list, const std::string& name, int position);

// The integer value of a position word; 0 when it is not a number.
int ParsePosition(const std::string& word);

// Whether a word can stand as one entry of a list file: not empty, no
// control byte (a line break would become a second entry), no leading "#"
// (a comment line), no surrounding blanks.
bool IsListEntry(const std::string& word);
