// The report-for-duty CLAUDE.md: at every server start the resident writes
// into the project folder it was started for a CLAUDE.md that tells a
// Claude Code session opened there how to join the chat, report for duty,
// get a callsign and its identity card, run commands and onboard the
// operator. Only where it destroys nothing: no file there yet, or one whose
// first line carries the marker this writer puts there.
#pragma once

#include <cstdint>
#include <string>

#include "support/duty_report_marker.h"


// The folder whose CLAUDE.md the next server start writes: the folder of the
// command that started the resident. Set once by the front end before the
// server starts; "" (the default) writes none.
void SetDutyReportFolder(const std::string& folder);

// The 71 lines, each ended by LF.
std::string DutyReportText(std::uint32_t port);

// Writes the report when allowed, through a temporary file and a rename:
// never in the home folder, "/" or the data root (links resolved), never
// over a link, and never over a file whose first line lacks the marker
// (an empty file included). A file that is more than a report of another
// port and data root (someone added to it, or an older wording) is replaced
// through a backup set: its bytes stay in the backups and claude.undo brings them back.
// True when written.
bool WriteClaudeMdReport(std::uint32_t port);
