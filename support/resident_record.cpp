#include "support/resident_record.h"

#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"

namespace {

// "<pid> <start>\n" with both numbers at their longest.
constexpr std::uint64_t kLongestRecord = 64;

std::string RecordFolder() { return JoinPath(DataRoot(), ".residents"); }

std::string RecordText(const platform::ProcessIdentity& process) {
  return std::to_string(process.pid) + " " + std::to_string(process.start) + "\n";
}

// Decimal digits from `at` up to `end` (exclusive) as a number; false when
// there are none, another byte, or too many.
bool Digits(const std::string& text, std::size_t at, std::size_t end, unsigned long long& value) {
  if (end <= at || end - at > 19) return false;
  value = 0;
  for (std::size_t i = at; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

}  // namespace

std::string ResidentRecordPath(std::uint16_t port) { return JoinPath(RecordFolder(), std::to_string(port)); }

std::optional<platform::ProcessIdentity> ReadResidentRecord(std::uint16_t port) {
  // A link, a FIFO or a file of any size in its place names nobody, and
  // never keeps the client waiting.
  platform::ReadOptions options;
  options.noFollow = true;
  options.regularOnly = true;
  options.maxBytes = kLongestRecord;
  std::string text;
  if (!platform::ReadWholeFile(ResidentRecordPath(port), text, options)) return std::nullopt;
  const std::size_t blank = text.find(' ');
  unsigned long long pid = 0, start = 0;
  if (blank == std::string::npos || text.empty() || text.back() != '\n' || !Digits(text, 0, blank, pid) ||
      !Digits(text, blank + 1, text.size() - 1, start) || pid == 0 || pid > 0x7fffffff) {
    return std::nullopt;
  }
  platform::ProcessIdentity named;
  named.pid = static_cast<int>(pid);
  named.start = start;
  return named;
}

std::string WriteResidentRecord(std::uint16_t port) {
  const platform::ProcessIdentity own = platform::OwnIdentity();
  if (own.start == 0) return "the start time of this process cannot be read";
  const std::string folder = RecordFolder();
  if (!MakeDirectories(DataRoot())) return "cannot make the data root " + DataRoot();
  const platform::Status made = platform::MakeDirectory(folder, 0700);
  if (!made && !made.AlreadyExists()) return "cannot make " + folder + " (" + made.Reason() + ")";
  const std::string path = ResidentRecordPath(port);
  if (!WriteFileAtomic(path, RecordText(own), 0600)) return "cannot write " + path;
  return "";
}

void RemoveResidentRecord(std::uint16_t port) {
  const std::optional<platform::ProcessIdentity> named = ReadResidentRecord(port);
  const platform::ProcessIdentity own = platform::OwnIdentity();
  if (named && named->pid == own.pid && named->start == own.start) RemoveFile(ResidentRecordPath(port));
}
