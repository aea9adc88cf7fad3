// Reading a file that someone else may have put in a searched tree: only a
// regular file is ever read. The file is opened without blocking and checked
// on its descriptor, so a FIFO, a socket or a device found on the way can
// neither block the reader nor be swapped in between a check and the read.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class RegularRead {
  kOk,
  kFailed,      // missing, no access, or a read error
  kNotRegular,  // a FIFO, socket, device or folder
  kTooLarge,    // larger than the caller's limit; nothing read
};

// The whole regular file into out (its old content replaced; unspecified
// unless kOk, so a reader of many files can reuse one buffer), with its
// last-change time (ns since 1970) and size as seen on the open descriptor.
// Links are followed.
RegularRead ReadRegularFile(const std::string& path, std::uint64_t maxBytes, std::string& out, std::int64_t& mtimeNs,
                            std::uint64_t& size);

}  // namespace platform
