#include "vcstore/node.h"

#include <algorithm>
#include <cstring>

#include "support/paths.h"
#include "support/time.h"
#include "vcstore/serial.h"
#include "vcstore/version_bytes.h"

const std::string& CopyOnDisk::path() const {
  static const std::string none;
  return empty() ? none : held_->path;
}

const std::string& CopyOnDisk::knownPath() const {
  static const std::string none;
  return held_ ? held_->path : none;
}

namespace mrw {

iFileSystemObj::~iFileSystemObj() = default;

std::unique_ptr<iFileSystemObj> File::clone() const {
  auto copy = std::make_unique<File>(*this);
  // A clone is a node of its own (a moved file's new place, say): the
  // watcher's trust in what it last read stays with the original.
  copy->lastRead = SeenOnDisk();
  return copy;
}

std::uint32_t File::version() const { return versionNumber; }

const AuthorField& File::author() const {
  static const AuthorField none{};
  return history.empty() ? none : history.back().author.field();
}

const DateTimeField& File::dateTime() const {
  static const DateTimeField none{};
  return history.empty() ? none : history.back().dateTime;
}

std::string File::serialize() const {
  std::string out;
  out.reserve(1 + 4 + name.size() + 4 + 40 + 24 + 4 + workingBytes.size() + 4);
  out.push_back(static_cast<char>(kFileKind));
  PutLengthAndBytes(out, name);
  PutU32(out, versionNumber);
  PutStamp(out, author(), dateTime());
  PutLengthAndBytes(out, workingBytes);
  PutU32(out, static_cast<std::uint32_t>(history.size()));
  // The tombstone flag is not part of the bytes: a tombstone reads like a
  // content record with no bytes.
  for (const VersionRecord& record : history) {
    PutU32(out, record.version);
    PutStamp(out, record.author, record.dateTime);
    if (record.onDisk.empty() && !record.unreadable) {
      PutLengthAndBytes(out, record.bytes);
    } else {
      // Dropped from RAM: read from its archived copy, or noted unreadable.
      std::string bytes;
      VersionBytesOrNote(record, bytes);
      PutLengthAndBytes(out, bytes);
    }
  }
  return out;
}

std::unique_ptr<iFileSystemObj> Directory::clone() const {
  auto copy = std::make_unique<Directory>();
  copy->name = name;
  copy->children.reserve(children.size());
  for (const auto& child : children) copy->children.push_back(child->clone());
  return copy;
}

std::uint32_t Directory::version() const {
  // Compared as signed values, starting from 0.
  std::int32_t highest = 0;
  for (const auto& child : children) highest = std::max(highest, static_cast<std::int32_t>(child->version()));
  return static_cast<std::uint32_t>(highest);
}

std::string Directory::serialize() const {
  std::string out;
  out.push_back(static_cast<char>(kDirectoryKind));
  PutLengthAndBytes(out, name);
  PutU32(out, static_cast<std::uint32_t>(children.size()));
  for (const auto& child : children) PutLengthAndBytes(out, child->serialize());
  return out;
}

File* AsFile(iFileSystemObj* node) {
  return node != nullptr && node->kind == kFileKind ? static_cast<File*>(node) : nullptr;
}

const File* AsFile(const iFileSystemObj* node) {
  return node != nullptr && node->kind == kFileKind ? static_cast<const File*>(node) : nullptr;
}

}  // namespace mrw

std::string AuthorText(const AuthorField& author) {
  const char* end = std::find(author.begin(), author.end(), '\0');
  return std::string(author.begin(), end);
}

AuthorField MakeAuthorField(std::string_view name) {
  AuthorField field{};
  std::memcpy(field.data(), name.data(), std::min(name.size(), field.size() - 1));
  return field;
}

DateTimeField MakeDateTimeField(const LocalDateTime& when) {
  return DateTimeField{static_cast<std::uint32_t>(when.year),   static_cast<std::uint32_t>(when.month),
                       static_cast<std::uint32_t>(when.day),    static_cast<std::uint32_t>(when.hour),
                       static_cast<std::uint32_t>(when.minute), static_cast<std::uint32_t>(when.second)};
}

bool IsTombstoned(const mrw::File& file) { return !file.history.empty() && file.history.back().tombstone; }

mrw::File* FindChildFile(const mrw::Directory& folder, const std::string& baseName) {
  for (const auto& child : folder.children) {
    mrw::File* file = mrw::AsFile(child.get());
    if (file != nullptr && BaseName(file->name) == baseName) return file;
  }
  return nullptr;
}

std::string FileContentString(const mrw::File& file) { return std::string(file.workingBytes.view()); }
