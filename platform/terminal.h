// Whether the process talks to a person: its standard input or output is a
// terminal. The front end decides by it whether piped lines wait to be read
// and whether the caller's output can show colour.
#pragma once

namespace platform {

// isatty on descriptor 0 and 1.
bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();

}  // namespace platform
