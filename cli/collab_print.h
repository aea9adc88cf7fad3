// What the console clients (collab, remotebot) print of a peer's text: the
// peer is not trusted to drive the user's terminal, so no control byte
// reaches standard output but TAB. Escape sequences could otherwise move the
// cursor, retitle the window, rewrite what was printed before or, on some
// terminals, answer back as if typed.
#pragma once

#include <string>
#include <vector>

// The text made valid UTF-8 (ill-formed bytes as U+FFFD) with every C0
// control byte other than TAB, DEL, and the C1 controls U+0080-U+009F each
// replaced by "?".
std::string TerminalSafeText(const std::string& text);

// The text split at its line feeds (a CR before each dropped), each piece
// made TerminalSafeText: a reply of several lines prints as several lines.
std::vector<std::string> TerminalSafeLines(const std::string& text);
