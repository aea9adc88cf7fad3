// The steps every operation that records a version shares. All expect the
// store lock held.
#pragma once

#include <cstdint>

class VcStore;
namespace mrw {
struct File;
}

// The last record's version + 1, or 1 for an empty history.
std::uint32_t NextVersionOf(const mrw::File& file);

// Stamps the file with the store's author, makes `version` its current
// version with a record holding a copy of the working bytes, and writes it to
// the working tree and the mirror. When the working file cannot be written in
// a store with a disk root, the record is taken back (the stamp stays) and
// the result is false with the writer's message; a store without disk keeps
// the version in RAM only.
bool RecordVersion(VcStore& store, mrw::File& file, std::uint32_t version);

// Stamps the file and appends a tombstone record (empty bytes) as its next
// version. The working bytes stay as they are; nothing is written.
void AppendTombstoneRecord(VcStore& store, mrw::File& file);
