#include "support/resident_record.h"

#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

// Room for the two lines this code writes and a few a newer one may add;
// a larger file names nobody.
constexpr std::uint64_t kLongestRecord = 1024;
constexpr char kListenersWord[] = "listeners";
// A resident listens on two or three sockets; more is no record of ours.
constexpr std::size_t kMostListeners = 8;

std::string RecordFolder() { return JoinPath(DataRoot(), ".residents"); }

std::string RecordText(const platform::ProcessIdentity& process, const std::vector<unsigned long long>& listeners) {
  std::string text = std::to_string(process.pid) + " " + std::to_string(process.start) + "\n" + kListenersWord;
  for (unsigned long long inode : listeners) text += " " + std::to_string(inode);
  return text + "\n";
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

// "<pid> <start>".
bool ReadProcessLine(const std::string& line, platform::ProcessIdentity& process) {
  const std::size_t blank = line.find(' ');
  unsigned long long pid = 0, start = 0;
  if (blank == std::string::npos || !Digits(line, 0, blank, pid) || !Digits(line, blank + 1, line.size(), start) ||
      pid == 0 || pid > 0x7fffffff) {
    return false;
  }
  process.pid = static_cast<int>(pid);
  process.start = start;
  return true;
}

// "listeners <inode> ...", one blank before each inode.
bool ReadListenersLine(const std::string& line, std::vector<unsigned long long>& listeners) {
  const std::string word = kListenersWord;
  if (line.compare(0, word.size(), word) != 0) return false;
  std::size_t at = word.size();
  while (at < line.size()) {
    if (line[at] != ' ' || listeners.size() == kMostListeners) return false;
    std::size_t end = line.find(' ', at + 1);
    if (end == std::string::npos) end = line.size();
    unsigned long long inode = 0;
    if (!Digits(line, at + 1, end, inode) || inode == 0) return false;
    listeners.push_back(inode);
    at = end;
  }
  return !listeners.empty();
}

}  // namespace

std::string ResidentRecordPath(std::uint16_t port) { return JoinPath(RecordFolder(), std::to_string(port)); }

std::optional<platform::NamedHolder> ReadResidentRecord(std::uint16_t port) {
  // A link, a FIFO or a file of any size in its place names nobody, and
  // never keeps the client waiting.
  platform::ReadOptions options;
  options.noFollow = true;
  options.regularOnly = true;
  options.maxBytes = kLongestRecord + 1;
  std::string text;
  if (!platform::ReadWholeFile(ResidentRecordPath(port), text, options)) return std::nullopt;
  if (text.empty() || text.size() > kLongestRecord || text.back() != '\n') return std::nullopt;
  const std::vector<std::string> lines = SplitLinesRaw(text.substr(0, text.size() - 1));
  platform::NamedHolder named;
  if (lines.empty() || !ReadProcessLine(lines[0], named.process)) return std::nullopt;
  if (lines.size() > 1 && !ReadListenersLine(lines[1], named.listeners)) return std::nullopt;
  return named;
}

std::string WriteResidentRecord(std::uint16_t port, const std::vector<unsigned long long>& listeners) {
  const platform::ProcessIdentity own = platform::OwnIdentity();
  if (own.start == 0) return "the start time of this process cannot be read";
  if (listeners.empty() || listeners.size() > kMostListeners) return "the listeners of the port are not known";
  const std::string folder = RecordFolder();
  if (!MakeDirectories(DataRoot())) return "cannot make the data root " + DataRoot();
  const platform::Status made = platform::MakeDirectory(folder, 0700);
  if (!made && !made.AlreadyExists()) return "cannot make " + folder + " (" + made.Reason() + ")";
  const std::string path = ResidentRecordPath(port);
  if (!WriteFileAtomic(path, RecordText(own, listeners), 0600)) return "cannot write " + path;
  return "";
}

void RemoveResidentRecord(std::uint16_t port) {
  const std::optional<platform::NamedHolder> named = ReadResidentRecord(port);
  const platform::ProcessIdentity own = platform::OwnIdentity();
  if (named && named->process.pid == own.pid && named->process.start == own.start)
    RemoveFile(ResidentRecordPath(port));
}
