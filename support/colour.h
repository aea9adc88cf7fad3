// Whether a reply may carry ANSI colour, and the colouring itself.
#pragma once

#include <string>

struct ParsedArgs;

// The first rule that applies: option "no-color" -> off; NO_COLOR set and not
// empty -> off; option "color" -> on; else the calling thread's
// CallerContext terminal flag.
bool ColorEnabled(const ParsedArgs& args);

// Colour kinds, chosen by role; kinds that look alike are still distinct.
// 0 and 9 bold cyan, 1 and 6 green, 2 bold red, 3 yellow, 4 and 8 faint,
// 5 magenta, 7 red, 10 bold green; any other kind resets.
std::string Colorize(unsigned kind, const std::string& text, bool enabled);
