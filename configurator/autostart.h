// Login autostart through the XDG autostart entry Marrowin.desktop: on when
// the entry exists and does not say Hidden=true. Its Exec= line starts the
// resident: the front door and its options, quoted by the Desktop Entry
// rules, and "boot".
#pragma once

#include <string>
#include <vector>

#include "configurator/setup_run.h"

// The whole entry for the program's path and the options that reach the
// resident (FrontDoorOptions); with gui the resident also opens the browser
// UI ("boot gui").
std::string AutostartEntryText(const std::string& program, const std::vector<std::string>& options, bool gui = false);

// The Exec= value: "<program>" ["<option>" ...] boot [gui], each quoted by
// the Desktop Entry rules ("`$\ escaped inside the quotes, % doubled) and
// then given the string escapes of the file format (\\, \n, \t, \r).
std::string AutostartExecValue(const std::string& program, const std::vector<std::string>& options,
                               bool gui = false);

// True, with the Exec= value as written, when the entry exists and is not
// hidden; false otherwise.
bool ReadAutostartValue(std::string& exec);

// Writes the entry when it differs ("registered (XDG autostart)"), also
// when the user hid or changed it: the setup restores the managed state.
StepOutcome EnsureAutostartEntry(SetupRun& run);
