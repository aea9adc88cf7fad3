// What a folder listing's entry is, for the two listers of this layer
// (VisitDirectory and the searched-file walk).
#pragma once

#include "platform/files.h"

namespace platform {

// The kind the entry's type byte (d_type) names; where the file system
// leaves the type out, the folder is asked without following a link, and
// an entry gone since the listing saw it is None.
FileKind EntryKind(int folder, const char* name, unsigned char type);

}  // namespace platform
