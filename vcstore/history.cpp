#include "vcstore/history.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/time.h"
#include "vcstore/mirror.h"
#include "vcstore/node.h"
#include "vcstore/store.h"
#include "vcstore/version_bytes.h"

std::string EscapeLogField(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

std::string TimeText(const DateTimeField& when) {
  LocalDateTime fields;
  fields.year = static_cast<std::int32_t>(when[0]);
  fields.month = static_cast<std::int32_t>(when[1]);
  fields.day = static_cast<std::int32_t>(when[2]);
  fields.hour = static_cast<std::int32_t>(when[3]);
  fields.minute = static_cast<std::int32_t>(when[4]);
  fields.second = static_cast<std::int32_t>(when[5]);
  return FormatDateTime(fields);
}

std::string LineText(const std::string& path, const std::string& verb, const std::string& author,
                     std::uint32_t version, const std::string& time,
                     std::optional<std::uint64_t> digest = std::nullopt) {
  std::string line = time;
  line += '\t';
  line += EscapeLogField(path);
  line += '\t';
  line += verb;
  line += '\t';
  line += LoggedAuthor(author);
  line += '\t';
  line += std::to_string(version);
  if (digest) {
    line += '\t';
    line += DigestFieldText(*digest);
  }
  line += '\n';
  return line;
}

constexpr std::string_view kDigestKey = "digest=";

bool AppendText(const VcStore& store, const std::string& path, const std::string& text,
                LineSync sync = LineSync::kDurable) {
  const std::string mirror = MirrorPathFor(store, path);
  if (mirror.empty()) return true;
  const std::string folder = ParentPath(mirror);
  return store.timeline.Append(folder, text, [&] { return AppendLogLinesIn(folder, text, sync); });
}

}  // namespace

bool AppendLogLinesIn(const std::string& folder, const std::string& text, LineSync sync) {
  const bool durable = sync == LineSync::kDurable;
  if (folder.empty() || !(durable ? MakeDirectoriesDurably(folder) : MakeDirectories(folder))) return false;
  const std::string log = JoinPath(folder, DirectoryEvolutionLogName);
  // A log this append creates is a new name in its folder: the folder is
  // synced as well, or a power cut could take the whole log with it.
  bool fresh = platform::Lstat(log).kind == platform::FileKind::None;
  if (!AppendFileBytes(log, text)) {
    // A link or a FIFO planted at the log's name is never followed: it is
    // set aside under a hidden name (kept for a look, read by nothing) and
    // the lines begin a new log, so saves go on and keep their lines.
    const platform::FileKind planted = platform::Lstat(log).kind;
    if (planted != platform::FileKind::Link && planted != platform::FileKind::Other) return false;
    if (!platform::RenameNoReplace(log, log + ".planted-" + std::to_string(NowEpochMs())).ok()) return false;
    if (!AppendFileBytes(log, text)) return false;
    fresh = true;
  }
  return !durable || (platform::SyncFile(log).ok() && (!fresh || platform::SyncDirectory(folder).ok()));
}

namespace {

bool AppendLine(const VcStore& store, const std::string& path, const std::string& verb, const std::string& author,
                std::uint32_t version, const std::string& time, std::optional<std::uint64_t> digest = std::nullopt) {
  return AppendText(store, path, LineText(path, verb, author, version, time, digest));
}

constexpr std::string_view kCarriedFrom = "carried-from:";
constexpr std::string_view kMovedTo = "moved-to:";

bool MarkerPath(std::string_view verb, std::string_view prefix, std::string* escapedPath) {
  if (verb.size() <= prefix.size() || verb.substr(0, prefix.size()) != prefix) return false;
  if (escapedPath != nullptr) escapedPath->assign(verb.substr(prefix.size()));
  return true;
}

bool ReadNumber(std::string_view text, std::size_t from, std::size_t count, std::uint32_t& out) {
  if (from + count > text.size()) return false;
  std::uint32_t value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  out = value;
  return true;
}

// "YYYY-MM-DD hh:mm:ss" into the six fields.
bool ParseTime(std::string_view text, DateTimeField& when) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return false;
  }
  const std::size_t starts[6] = {0, 5, 8, 11, 14, 17};
  const std::size_t counts[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    if (!ReadNumber(text, starts[i], counts[i], when[i])) return false;
  }
  return true;
}

}  // namespace

std::string DigestFieldText(std::uint64_t digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string field(kDigestKey);
  for (int shift = 60; shift >= 0; shift -= 4) field += kHex[(digest >> shift) & 0xF];
  return field;
}

bool ParseDigestField(std::string_view field, std::uint64_t& digest) {
  if (field.size() != kDigestKey.size() + 16 || !field.starts_with(kDigestKey)) return false;
  std::uint64_t value = 0;
  for (const char c : field.substr(kDigestKey.size())) {
    int nibble = -1;
    if (c >= '0' && c <= '9') nibble = c - '0';
    if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    if (nibble < 0) return false;
    value = value << 4 | static_cast<std::uint64_t>(nibble);
  }
  digest = value;
  return true;
}

bool ParseHistoryLine(std::string_view line, std::string_view& path, HistoryLineView& event) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < 20 || line[19] != '\t' || !ParseTime(line.substr(0, 19), event.when)) return false;
  // A digest is the last field of the lines that have one: a path never
  // holds a tab (it is written escaped), so it cannot stand in for one.
  event.hasDigest = false;
  event.digest = 0;
  if (const std::size_t digestTab = line.rfind('\t'); digestTab != std::string_view::npos && digestTab > 19 &&
                                                        ParseDigestField(line.substr(digestTab + 1), event.digest)) {
    event.hasDigest = true;
    line = line.substr(0, digestTab);
  }
  const std::size_t versionTab = line.rfind('\t');
  if (versionTab <= 19) return false;
  const std::size_t authorTab = line.rfind('\t', versionTab - 1);
  if (authorTab <= 19) return false;
  const std::size_t verbTab = line.rfind('\t', authorTab - 1);
  if (verbTab <= 19) return false;
  const std::string_view digits = line.substr(versionTab + 1);
  if (digits.empty() || digits.size() > 10 || !ReadNumber(digits, 0, digits.size(), event.version)) return false;
  path = line.substr(20, verbTab - 20);
  event.verb = line.substr(verbTab + 1, authorTab - verbTab - 1);
  event.author = line.substr(authorTab + 1, versionTab - authorTab - 1);
  if (event.author == "?") event.author = std::string_view();
  return !path.empty();
}

std::string LoggedAuthor(const std::string& author) { return author.empty() ? std::string("?") : EscapeLogField(author); }

std::string UnescapeLogField(const std::string& field) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Only what EscapeLogField writes (a control byte) is read back: a name
    // that holds "\x41" as text keeps it.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x' && hex(field[i + 2]) >= 0 &&
        hex(field[i + 2]) <= 1 && hex(field[i + 3]) >= 0) {
      out += static_cast<char>(hex(field[i + 2]) * 16 + hex(field[i + 3]));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool AppendHistoryLine(const VcStore& store, const std::string& path, const std::string& verb,
                       const std::string& author, std::uint32_t version) {
  return AppendLine(store, path, verb, author, version, FormatDateTime(LocalDateTimeNow()));
}

bool AppendHistoryLineAt(const VcStore& store, const std::string& path, const std::string& verb,
                         const std::string& author, std::uint32_t version, const DateTimeField& when) {
  return AppendLine(store, path, verb, author, version, TimeText(when));
}

bool AppendVersionLine(const VcStore& store, const mrw::File& file, const std::string& verb) {
  const std::optional<std::uint64_t> digest = file.history.empty() ? std::nullopt : VersionDigest(file.history.back());
  return AppendLine(store, file.name, verb, AuthorText(file.author()), file.versionNumber, TimeText(file.dateTime()),
                    digest);
}

std::string FormatHistoryLine(const std::string& path, const std::string& verb, const std::string& author,
                              std::uint32_t version, const DateTimeField& when, std::optional<std::uint64_t> digest) {
  return LineText(path, verb, author, version, TimeText(when), digest);
}

bool AppendHistoryLines(const VcStore& store, const std::string& path, const std::string& lines, LineSync sync) {
  return !MirrorPathFor(store, path).empty() && AppendText(store, path, lines, sync);
}

bool IsVersionVerb(std::string_view verb) {
  return verb == "create" || verb == "modify" || verb == "restore" || verb == "move" || verb == "delete";
}

std::string CarriedFromVerb(const std::string& source) { return std::string(kCarriedFrom) + EscapeLogField(source); }

std::string MovedToVerb(const std::string& destination) { return std::string(kMovedTo) + EscapeLogField(destination); }

bool IsCarriedFromVerb(std::string_view verb, std::string* escapedPath) {
  return MarkerPath(verb, kCarriedFrom, escapedPath);
}

bool IsMovedToVerb(std::string_view verb, std::string* escapedPath) {
  return MarkerPath(verb, kMovedTo, escapedPath);
}

namespace {

// Calls `take` for every line of the log that parses.
template <typename Take>
void ReadLogLines(const std::string& log, Take take) {
  std::string bytes;
  if (!ReadHistoryLog(log, bytes)) return;
  ForEachHistoryLine(bytes, [&](std::string_view linePath, const HistoryLineView& view) {
    std::string path(linePath);
    HistoryEvent event{std::string(view.verb), std::string(view.author), view.when, view.version,
                       view.hasDigest ? std::optional<std::uint64_t>(view.digest) : std::nullopt};
    take(path, event);
  });
}

}  // namespace

bool ReadHistoryLog(const std::string& log, std::string& bytes) {
  // A link or a FIFO at its name is never read (nor waited on).
  platform::ReadOptions options;
  options.noFollow = true;
  options.regularOnly = true;
  return platform::ReadWholeFile(log, bytes, options).ok();
}

std::vector<HistoryEvent> ReadPathEvents(const VcStore& store, const std::string& path) {
  std::vector<HistoryEvent> events;
  const std::string mirror = MirrorPathFor(store, path);
  if (mirror.empty()) return events;
  const std::string spelled = EscapeLogField(path);
  ReadLogLines(JoinPath(ParentPath(mirror), DirectoryEvolutionLogName),
               [&](const std::string& linePath, HistoryEvent& event) {
                 if (linePath == spelled) events.push_back(std::move(event));
               });
  return events;
}

std::unordered_map<std::string, std::vector<HistoryEvent>> ReadHistoryEvents(const std::string& mirrorBase) {
  std::unordered_map<std::string, std::vector<HistoryEvent>> events;
  if (mirrorBase.empty()) return events;
  ReadEventsBelow(mirrorBase,
                  [&](const std::string& path, HistoryEvent& event) { events[path].push_back(std::move(event)); });
  return events;
}

void ReadEventsBelow(const std::string& base,
                     const std::function<void(const std::string& path, HistoryEvent& event)>& take) {
  std::vector<std::string> logs;
  FindEvolutionLogs(base, std::string(), logs);
  for (const std::string& log : logs) ReadLogLines(JoinPath(base, log), take);
}

void FindEvolutionLogs(const std::string& baseFolder, const std::string& relativeFolder,
                       std::vector<std::string>& out) {
  // A mirror folder holds a copy of every file beside its subfolders and its
  // log: only those few are kept from the listing, in its order.
  struct Kept {
    std::string name;
    bool folder;
  };
  std::vector<Kept> kept;
  platform::VisitDirectory(relativeFolder.empty() ? baseFolder : JoinPath(baseFolder, relativeFolder),
                           [&kept](std::string_view name, platform::FileKind kind) {
                             // Links are reported as links and never entered: no loop can recurse.
                             if (kind == platform::FileKind::Dir && name[0] != '.') {
                               kept.push_back(Kept{std::string(name), true});
                             } else if (kind == platform::FileKind::File && name == DirectoryEvolutionLogName) {
                               kept.push_back(Kept{std::string(name), false});
                             }
                           });
  for (Kept& entry : kept) {
    std::string relative = relativeFolder.empty() ? std::move(entry.name) : JoinPath(relativeFolder, entry.name);
    if (entry.folder) {
      FindEvolutionLogs(baseFolder, relative, out);
    } else {
      out.push_back(std::move(relative));
    }
  }
}

std::string ReadTimeline(const VcStore& store, const std::string& folder) {
  const std::string base = MirrorBase(store);
  if (base.empty()) return std::string();
  const std::string start = folder.empty() ? base : JoinPath(base, folder);
  if (!PathExists(start)) return std::string();
  std::vector<std::string> logs;
  FindEvolutionLogs(start, std::string(), logs);
  std::vector<std::string> lines;
  for (const std::string& log : logs) {
    std::string bytes;
    if (!ReadHistoryLog(JoinPath(start, log), bytes)) continue;
    for (std::string& line : SplitLinesRaw(bytes)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(std::move(line));
    }
  }
  std::stable_sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}
