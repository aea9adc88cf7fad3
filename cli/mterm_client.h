// mw mterm: the console side of the resident's terminal sessions. It lists
// them, opens one or attaches to one, shows its output as it comes and
// sends the lines typed; it speaks only the resident's /term routes, so a
// session outlives the client ("::detach" leaves it running, "::close"
// ends it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/resident_client.h"

// words[0] is "mterm"; then "list"/"ls", an id (a word starting with "t"
// other than "run"), "run" and a command line, "close" and an id, or
// nothing (the user's shell). The exit code: 0 after a listing, a close or
// an attachment; 1 when no resident can be reached, the listing or opening
// fails, or the id is unknown; 2 with the usage for "--help" and for any
// other words, and for an attachment without a terminal on standard input
// (each before a resident is started).
int TermClientMain(const std::vector<std::string>& words, std::uint16_t port, const ResidentLaunch& launch);

// The decoded text of the first "data" string of a reply; empty when none.
std::string ExtractDataField(const std::string& reply);
