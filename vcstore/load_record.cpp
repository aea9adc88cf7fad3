#include "vcstore/load_record.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <new>
#include <string_view>

#include "platform/files.h"
#include "platform/safe_open.h"
#include "support/bytes_digest.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "vcstore/data_root_claim.h"
#include "vcstore/mirror.h"
#include "vcstore/mirror_places.h"
#include "vcstore/node.h"
#include "vcstore/shares.h"
#include "vcstore/store.h"

namespace {

constexpr const char* kRecordName = ".load-record";
constexpr std::string_view kHeader = "# mw load record: path, then key=value fields; unknown keys are ignored\n";

// Every byte below 0x20 and the backslash as "\xNN", so that a path never
// splits a line or a field and reads back exactly; a leading "#" too, so
// that the line is not taken for a comment.
void AppendEscaped(std::string& out, std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '\\' || (i == 0 && c == '#')) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False for a malformed escape: such a line is no record.
bool Unescape(std::string_view field, std::string& out) {
  out.clear();
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (field.size() < i + 4 || field[i + 1] != 'x') return false;
    const int high = HexDigit(field[i + 2]);
    const int low = HexDigit(field[i + 3]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 3;
  }
  return true;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseHex(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// One line: the path (escaped as written), then fields. True only when
// every key the trust needs was there and well formed.
bool ParseLine(std::string_view line, std::string_view& path, LoadRecordEntry& entry) {
  std::size_t tab = line.find('\t');
  if (tab == 0 || tab == std::string_view::npos) return false;
  path = line.substr(0, tab);
  enum : unsigned { kSize = 1, kDigest = 2, kVersion = 4, kAll = 7 };
  unsigned seen = 0;
  while (tab != std::string_view::npos) {
    const std::size_t start = tab + 1;
    tab = line.find('\t', start);
    const std::string_view field = line.substr(start, tab == std::string_view::npos ? line.npos : tab - start);
    const std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, eq);
    const std::string_view value = field.substr(eq + 1);
    bool ok = true;
    unsigned bit = 0;
    if (key == "size") {
      ok = ParseNumber(value, entry.size), bit = kSize;
    } else if (key == "digest") {
      ok = value.size() == 16 && ParseHex(value, entry.digest), bit = kDigest;
    } else if (key == "version") {
      ok = ParseNumber(value, entry.version), bit = kVersion;
    }
    if (!ok) return false;
    seen |= bit;
  }
  return seen == kAll && entry.version != 0;
}

void AppendField(std::string& out, const char* key, std::uint64_t value) {
  out += '\t';
  out += key;
  out += '=';
  out += std::to_string(value);
}

// Sixteen hex digits, the width ParseLine asks for.
void AppendDigest(std::string& out, std::uint64_t digest) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  out += "\tdigest=";
  out += hex;
}

}  // namespace

const LoadRecordEntry* LoadRecord::Find(std::string_view path) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>()(path) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const auto& entry = entries_[slots_[slot] - 1];
    if (entry.first == path) return &entry.second;
  }
  return nullptr;
}

LoadRecord ParseLoadRecord(std::string text) {
  auto held = std::make_unique<LoadRecord::Held>();
  held->text = std::move(text);
  held->all = held->text;
  return LoadRecord::Parse(std::move(held));
}

LoadRecord LoadRecord::Parse(std::unique_ptr<Held> held) {
  LoadRecord record;
  record.held_ = std::move(held);
  const std::string_view all = record.held_->all;
  record.entries_.reserve(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')));
  std::string_view path;
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = all.find('\n', at);
    if (end == std::string::npos) break;  // a line cut short is no record
    const std::string_view line(all.data() + at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    LoadRecordEntry entry;
    if (!ParseLine(line, path, entry)) continue;
    if (path.find('\\') != std::string_view::npos) {
      std::string plain;
      if (!Unescape(path, plain)) continue;
      path = record.held_->unescaped.emplace_back(std::move(plain));
    }
    record.entries_.emplace_back(path, entry);
  }
  const std::vector<std::pair<std::string_view, LoadRecordEntry>>& entries = record.entries_;
  if (entries.empty()) return record;
  std::size_t size = 16;
  while (size < 2 * entries.size()) size *= 2;
  record.slots_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t slot = std::hash<std::string_view>()(entries[i].first) & mask;
    // Of a path written twice the last line counts.
    while (record.slots_[slot] != 0 && entries[record.slots_[slot] - 1].first != entries[i].first) {
      slot = (slot + 1) & mask;
    }
    record.slots_[slot] = static_cast<std::uint32_t>(i + 1);
  }
  return record;
}

namespace {

// The record's room: its buffer, never cleared (the read fills what counts),
// and never more than the longest record and the byte that shows a longer
// one.
struct RecordRoom final : platform::ReadRoom {
  struct TooLong {};
  explicit RecordRoom(platform::ReadBuffer& buffer) : buffer(buffer) {}
  char* Room(std::size_t size, std::size_t kept) override {
    if (size > kLongestLoadRecord + 1) throw TooLong{};
    buffer.Grow(size, kept);
    return buffer.data();
  }
  platform::ReadBuffer& buffer;
};

}  // namespace

LoadRecord ReadLoadRecord(const std::string& mirrorBase) {
  if (mirrorBase.empty() || !PlantedAtOrAbove(mirrorBase).empty()) return {};
  try {
    auto held = std::make_unique<LoadRecord::Held>();
    RecordRoom room(held->read);
    std::size_t length = 0;
    platform::RegularRead read = platform::RegularRead::Failed;
    try {
      read = platform::RegularReaderUnder(mirrorBase).Read(kRecordName, room, length);
    } catch (const RecordRoom::TooLong&) {
      read = platform::RegularRead::TooLarge;
    }
    if (read == platform::RegularRead::Ok && length > kLongestLoadRecord) read = platform::RegularRead::TooLarge;
    if (read == platform::RegularRead::TooLarge) {
      std::fprintf(stderr, "warning: '%s' is longer than %llu bytes; the load reads every file instead\n",
                   JoinPath(mirrorBase, kRecordName).c_str(), static_cast<unsigned long long>(kLongestLoadRecord));
    }
    if (read != platform::RegularRead::Ok) return {};
    held->all = std::string_view(held->read.data(), length);
    return LoadRecord::Parse(std::move(held));
  } catch (const std::bad_alloc&) {
    // Only costs reads: the load goes on without it.
    std::fprintf(stderr, "warning: no memory for '%s'; the load reads every file instead\n",
                 JoinPath(mirrorBase, kRecordName).c_str());
    return {};
  }
}

namespace {

// The newest version when the file gets a line: the bytes in RAM are that
// version and its copy is the mirror copy. Anything else (null) is compared
// at the next load.
const VersionRecord* RecordedVersion(const mrw::File& file) {
  if (file.history.empty()) return nullptr;
  const VersionRecord& newest = file.history.back();
  if (newest.tombstone || newest.unreadable || newest.uncopied || !newest.onDisk.empty() ||
      !(newest.bytes == file.workingBytes)) {
    return nullptr;
  }
  return &newest;
}

std::uint64_t Mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 29);
}

void AppendLine(std::string& text, const mrw::File& file) {
  const VersionRecord* recorded = RecordedVersion(file);
  if (recorded == nullptr) return;
  AppendEscaped(text, file.name);
  AppendField(text, "size", file.workingBytes.size());
  AppendDigest(text, BytesDigest(file.workingBytes.view()));
  AppendField(text, "version", recorded->version);
  text += '\n';
}

}  // namespace

std::string LoadRecordText(const VcStore& store) {
  std::vector<const mrw::File*> files;
  files.reserve(store.pathIndex.size());
  for (const mrw::iFileSystemObj& node : store.pathIndex) {
    if (const mrw::File* file = mrw::AsFile(&node)) files.push_back(file);
  }
  // Formatted on a few threads, in the index's order: the load finds the
  // lines it reads by their paths' hashes (ParseLoadRecord), in any order.
  constexpr std::size_t kPerShare = 8192;
  std::vector<std::string> parts((files.size() + kPerShare - 1) / kPerShare);
  RunInShares(parts.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t part = begin; part < end; ++part) {
      std::string& text = parts[part];
      text.reserve(kPerShare * 112);
      const std::size_t last = std::min(files.size(), (part + 1) * kPerShare);
      for (std::size_t i = part * kPerShare; i < last; ++i) AppendLine(text, *files[i]);
    }
  });
  std::size_t size = kHeader.size();
  for (const std::string& part : parts) size += part.size();
  if (size == kHeader.size()) return std::string();
  std::string text;
  text.reserve(size);
  text += kHeader;
  for (const std::string& part : parts) text += part;
  return text;
}

std::uint64_t LoadRecordLineDigest(const mrw::File& file) {
  const VersionRecord* recorded = RecordedVersion(file);
  if (recorded == nullptr) return 0;
  const std::uint64_t h = Mix(Mix(std::hash<std::string_view>()(file.name), file.workingBytes.size()),
                              static_cast<std::uint64_t>(recorded->version));
  return h | 1;  // never 0, the digest of no line
}

std::uint64_t LoadRecordDigest(const VcStore& store) {
  std::uint64_t digest = 0;
  for (const mrw::iFileSystemObj& node : store.pathIndex) {
    if (const mrw::File* file = mrw::AsFile(&node)) digest += LoadRecordLineDigest(*file);
  }
  return digest;
}

bool WriteLoadRecord(VcStore& store) {
  std::string mirrorBase;
  std::string text;
  std::uint64_t digest = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(store.lock);
    mirrorBase = MirrorBase(store);
    if (mirrorBase.empty() || store.policy.cachewt || !DataRootWriteRefusal().empty()) return true;
    // Nothing the next load decides on changed since the record was
    // written (or since a load found it true for every file).
    digest = LoadRecordDigest(store);
    if (store.loadRecordDigestKnown && digest == store.loadRecordDigest) return true;
    text = LoadRecordText(store);
  }
  if (text.empty()) return true;  // nothing to tell: an older record stays (it only costs reads)
  if (!IsDirectory(mirrorBase) || !PlantedAtOrAbove(mirrorBase).empty()) return true;
  // Whole under its name or not there: written beside it and renamed over
  // it. No sync: after a power cut a record that is lost or cut short only
  // costs the next load its reads (a line cut short is no record). Writers
  // of one mirror, in this or other processes, take turns on the mirror's
  // lock, so the record a later load reads is the last one written.
  const platform::FileLock turn = LockMirrorAt(mirrorBase);
  if (!turn.Held()) return false;
  const std::string target = JoinPath(mirrorBase, kRecordName);
  std::string temporary;
  if (!platform::WriteFreshFile(target, text, temporary).ok()) return false;
  if (platform::RenamePath(temporary, target).ok()) {
    std::lock_guard<std::recursive_mutex> hold(store.lock);
    store.loadRecordDigest = digest;
    store.loadRecordDigestKnown = true;
    return true;
  }
  platform::RemoveFile(temporary);
  return false;
}

bool RecordStillHolds(const LoadRecordEntry& entry, std::string_view working) {
  return working.size() == entry.size && BytesDigest(working) == entry.digest;
}

const LoadRecordEntry* TrustedBytes::Vouching(std::string_view path, std::string_view working) const {
  const LoadRecordEntry* entry = record.Find(path);
  return entry != nullptr && RecordStillHolds(*entry, working) ? entry : nullptr;
}
