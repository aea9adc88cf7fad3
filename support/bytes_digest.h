// A 64-bit digest of a run of bytes, the same on every build and machine
// (it is written to disk and compared by a later process): what a record
// keeps to say which bytes it saw, so that a later read can tell whether it
// sees the same ones without a second copy to compare against. Fast enough
// to run over every file a load reads (several GB/s on one core); not a
// cryptographic hash: it tells changes apart, it does not withstand someone
// who crafts bytes to collide.
#pragma once

#include <cstdint>
#include <string_view>

std::uint64_t BytesDigest(std::string_view bytes);
