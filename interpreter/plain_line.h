// The frame of a plain line (any line that is not a namespaced verb) and the
// seam where the plain dispatcher plugs in. The plain dispatcher decides
// what a plain line is (shell escape, help, dotted families, file words,
// plain English); it is installed at start-up with InstallPlainDispatcher.
#pragma once

#include <string>

class Console;

// Runs one plain line and returns its reply. Called under the interpreter
// lock on the resident, alone on the command-line road; it records nothing
// itself.
using PlainDispatcherFn = std::string (*)(Console& console, const std::string& line);

// Installs (or, with null, removes) the plain dispatcher. Meant for
// start-up, before other threads run lines. Without one, plain lines are
// refused with an error reply.
void InstallPlainDispatcher(PlainDispatcherFn dispatcher);

// One runner level around the plain dispatcher, recording "Marrowin: "
// followed by the unchanged line as the turn.
std::string RunPlainLine(Console& console, const std::string& line);
