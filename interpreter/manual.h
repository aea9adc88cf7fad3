// The manual: Markdown pages in docs/manual beside the executable, one page
// per file, which the `manual` command lists and prints. The system never
// writes them; every call lists and reads the folder afresh.
#pragma once

#include <string>

class Console;

// JoinPath(ExeDirectory(), "docs/manual").
std::string ManualFolder();

// The manual command on ManualFolder(): a listing of every page with its
// title for an empty argument, else the page that matches the argument
// (exact name, or name + ".md", then the page of the help topic it names,
// then the first name containing it; letter case ignored), printed as its bytes exactly. Runs as a command runner of its
// own, recording "manual" (and the argument) when it is the outermost one.
std::string ManualCommand(Console& console, const std::string& argument);

// The same on a given folder. Pages are the visible files below it, found
// recursively (WalkVisibleFiles), named by their "/"-joined relative paths
// and sorted by byte value.
std::string ManualCommandAt(Console& console, const std::string& folder, const std::string& argument);

// The title of the page's text: from the first "#" to the end of its line,
// without leading "#"s and blanks and without trailing blanks and CRs; ""
// when the text holds no "#".
std::string MarkdownTitle(const std::string& text);

// MarkdownTitle of the page read whole from the folder; "" when it cannot be
// read.
std::string ManualPageTitle(const std::string& folder, const std::string& page);
