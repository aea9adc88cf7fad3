// Reading a large file that stays in memory as read, its shares read by
// several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.h"

namespace platform {

// A file's bytes in a buffer of their own (never zeroed before the read).
struct FileBytes {
  std::unique_ptr<char[]> bytes;
  std::uint64_t size = 0;
};

// The whole content of the file into out (replacing it); out is left
// untouched on any failure. A file of several MiB is read in contiguous
// shares by up to `threads` threads (this one among them), each straight
// into its share of a buffer backed by huge pages where the system allows:
// on some machines a fresh page costs more to clear than its bytes to
// copy, and one thread faulting in tens of megabytes was most of the read.
// What the file gained past the size seen at the open is read too; a file
// cut meanwhile is read up to the first byte missing.
Status ReadWholeFileInShares(const std::string& path, FileBytes& out, std::size_t threads);

}  // namespace platform
