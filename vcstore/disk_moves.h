// Moving a file where a rename may not reach: the working tree and the data
// root can lie on different file systems.
#pragma once

#include <string>

// A durable replacing rename; when that fails, a copy through a temporary
// file beside the target followed by removal of the source. True when the
// file now lies at the target and not at the source; both folders are then
// synced (noted on a thread that defers its syncs, whose flush reports).
bool MoveFileAcross(const std::string& from, const std::string& to);
