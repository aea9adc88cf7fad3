#include "vcstore/version_bytes.h"

#include "platform/files.h"
#include "support/bytes_digest.h"

std::uint64_t VersionSize(const VersionRecord& record) {
  if (record.tombstone || record.unreadable) return 0;
  return record.onDisk.empty() ? record.bytes.size() : record.onDisk.size();
}

bool ReadVersionBytes(const VersionRecord& record, std::string& out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (record.unreadable) return fail(UnreadableReason(record));
  if (record.onDisk.empty()) {
    out.assign(record.bytes.view());
    return true;
  }
  // An archived copy is a regular file written by the store: never read
  // through a link, never waiting on a pipe planted in its place.
  const platform::Status read =
      platform::ReadWholeFile(record.onDisk.path(), out, platform::ReadOptions{true, true, UINT64_MAX});
  if (!read) return fail("its copy '" + record.onDisk.path() + "' cannot be read (" + read.Reason() + ")");
  if (const std::optional<std::uint64_t> digest = record.onDisk.digest(); digest && BytesDigest(out) != *digest) {
    out.clear();
    return fail(DamagedCopyReason(record.onDisk.path()));
  }
  return true;
}

std::string UnreadableReason(const VersionRecord& record) {
  if (record.onDisk.damaged()) return DamagedCopyReason(record.onDisk.path());
  return record.onDisk.empty() ? std::string("no copy of it is left on disk")
                               : "its copy '" + record.onDisk.path() + "' is not a readable file";
}

std::string DamagedCopyReason(const std::string& copy) {
  return "damaged: its copy '" + copy + "' does not hold the bytes it was saved with";
}

std::optional<std::uint64_t> VersionDigest(const VersionRecord& record) {
  if (record.tombstone || record.unreadable) return std::nullopt;
  if (!record.onDisk.empty()) return record.onDisk.digest();
  return BytesDigest(record.bytes.view());
}

bool ReadVersionBytes(const VersionRecord& record, SharedBytes& out, std::string* error) {
  if (!record.unreadable && record.onDisk.empty()) {
    out = record.bytes;
    return true;
  }
  std::string read;
  if (!ReadVersionBytes(record, read, error)) return false;
  out = std::move(read);
  return true;
}

bool VersionBytesOrNote(const VersionRecord& record, std::string& out) {
  if (record.tombstone) {
    out.clear();
    return true;
  }
  std::string why;
  if (ReadVersionBytes(record, out, &why)) return true;
  out = "(unreadable v" + std::to_string(record.version) + ": " + why + ")";
  return false;
}

const VersionRecord* FindVersion(const mrw::File& file, std::uint32_t version) {
  for (const VersionRecord& record : file.history) {
    if (record.version == version) return &record;
  }
  return nullptr;
}
