// Creating a file under a name nobody holds yet, whole or not at all: for
// numbered archives that several writers (threads, processes) may add to the
// same folder at once.
#pragma once

#include <string>

#include "platform/files.h"

namespace platform {

// Writes the bytes to a fresh hidden temporary file beside `path` (its name
// ends in ".tmp$"), fsyncs it and moves it to `path` only when no entry of
// that name exists (renameat2 with RENAME_NOREPLACE, else link and unlink),
// then fsyncs the folder. Readers never see a partial file. When the name
// is taken the result is a failure with AlreadyExists() and nothing is left
// behind.
Status CreateFileExclusively(const std::string& path, const std::string& bytes, unsigned mode = 0644);

}  // namespace platform
