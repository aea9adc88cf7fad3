#include "vcstore/versioning.h"

#include "vcstore/mirror.h"
#include "vcstore/store.h"

std::uint32_t NextVersionOf(const mrw::File& file) {
  return file.history.empty() ? 1 : file.history.back().version + 1;
}

bool RecordVersion(VcStore& store, mrw::File& file, std::uint32_t version) {
  StampFile(store, file);
  file.versionNumber = version;
  file.history.push_back(VersionRecord{version, file.author, file.dateTime, file.workingBytes, false});
  if (WriteVersionToDisk(store, file) || store.GetDiskRoot().empty()) return true;
  file.history.pop_back();
  file.versionNumber = file.history.empty() ? 0 : file.history.back().version;
  return false;
}

void AppendTombstoneRecord(VcStore& store, mrw::File& file) {
  const std::uint32_t version = NextVersionOf(file);
  StampFile(store, file);
  file.versionNumber = version;
  file.history.push_back(VersionRecord{version, file.author, file.dateTime, std::string(), true});
}
