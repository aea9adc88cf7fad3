// Opening a page in the user's browser. Only a graphical session has one to
// open: on a server, over ssh or in a test, nothing is started and the
// caller prints the address instead.
#pragma once

#include <string>

namespace platform {

// True when DISPLAY or WAYLAND_DISPLAY is set and not empty.
bool GraphicalSessionPresent();

// Starts xdg-open (found on PATH) with the URL as its one argument, detached
// from this process, when a graphical session is present. True when it was
// started; false when there is no session, no xdg-open, or it could not run.
// The URL goes as an argument, never through a shell.
bool OpenInBrowser(const std::string& url);

}  // namespace platform
