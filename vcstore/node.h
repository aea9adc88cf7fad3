// The versioned tree: file and folder nodes with their whole history.
//
// A store keeps its nodes flat in its path index (store.h), keyed by the path
// relative to its root; folder nodes appear where a command makes one, in diff
// results and in their clones. Nodes have no lock of their own: a node inside a
// store is read and changed only under that store's lock; a node outside any
// store (a clone, a diff result) belongs to the thread that made it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vcstore/interned_author.h"
#include "vcstore/shared_bytes.h"
#include "vcstore/watch_state.h"

struct LocalDateTime;

// When a version was made, in local time: year, month 1-12, day, hour, minute,
// second.
using DateTimeField = std::array<std::uint32_t, 6>;

// Where an older version's bytes stay on disk: the archived copy's path and
// its size, and the digest of the bytes the version was saved with when its
// history line named one (a read of the copy is checked against it). Only
// the versions past the RAM budget and the unreadable ones read from it; an
// archived version still held in RAM may name its copy too (Remember), so
// that a later version can leave its bytes there. A record holds a pointer
// (null for none), not the path.
class CopyOnDisk {
 public:
  CopyOnDisk() = default;
  CopyOnDisk(const CopyOnDisk& other) : held_(other.held_ ? std::make_unique<Held>(*other.held_) : nullptr) {}
  CopyOnDisk(CopyOnDisk&&) noexcept = default;
  CopyOnDisk& operator=(const CopyOnDisk& other) {
    if (this != &other) held_ = other.held_ ? std::make_unique<Held>(*other.held_) : nullptr;
    return *this;
  }
  CopyOnDisk& operator=(CopyOnDisk&&) noexcept = default;

  // The bytes are read from this copy. An empty path means none.
  void Set(std::string path, std::uint64_t size, std::optional<std::uint64_t> digest = std::nullopt) {
    held_ = path.empty() ? nullptr : std::make_unique<Held>(Held{std::move(path), size, false, false, digest});
  }
  // The bytes stay in RAM; the copy holding the same bytes is kept in mind
  // (history_ram.h leaves them there once the budget is spent).
  void Remember(std::string path, std::uint64_t size) {
    held_ = path.empty() ? nullptr : std::make_unique<Held>(Held{std::move(path), size, true, false, std::nullopt});
  }
  // The copy holds other bytes than the version was saved with (its digest
  // says so): the version is unreadable, and says why.
  void SetDamaged(std::string path) {
    held_ = std::make_unique<Held>(Held{std::move(path), 0, false, true, std::nullopt});
  }
  // True unless the bytes are read from a copy.
  bool empty() const { return held_ == nullptr || held_->remembered; }
  const std::string& path() const;  // "" unless the bytes are read from it
  std::uint64_t size() const { return empty() ? 0 : held_->size; }
  // The copy named by Set or Remember ("" for none), and its size.
  const std::string& knownPath() const;
  std::uint64_t knownSize() const { return held_ ? held_->size : 0; }
  bool remembered() const { return held_ != nullptr && held_->remembered; }
  bool damaged() const { return held_ != nullptr && held_->damaged; }
  // The digest a read of the copy must find; none when unknown.
  std::optional<std::uint64_t> digest() const { return held_ ? held_->digest : std::nullopt; }
  // The same copy under a new path (it moved aside).
  void Relocate(std::string path) {
    if (held_) held_->path = std::move(path);
  }

 private:
  struct Held {
    std::string path;
    std::uint64_t size = 0;
    bool remembered = false;
    bool damaged = false;
    std::optional<std::uint64_t> digest;
  };
  std::unique_ptr<Held> held_;
};

// One entry of a file's history. The flags stand beside the version, the
// author is a pointer to its shared field and a copy left on disk is a
// pointer, so that a record takes 56 bytes: a store holds one per version
// of every file.
struct VersionRecord {
  VersionRecord() = default;
  VersionRecord(std::uint32_t v, const InternedAuthor& by, const DateTimeField& at, SharedBytes content, bool deleted)
      : version(v), tombstone(deleted), author(by), dateTime(at), bytes(std::move(content)) {}

  std::uint32_t version = 0;
  bool tombstone = false;
  // The load found no readable copy of this version (a missing copy, a
  // slot that is not a regular file, or a copy that does not hold the bytes
  // the version was saved with: named by onDisk when there is one): the
  // version keeps its place and number, its bytes cannot be shown.
  bool unreadable = false;
  // Neither a copy nor a history line yet (a file loaded where the policy
  // writes no first copy, or a change the load could not copy): the next
  // write of the file gives this version both.
  bool uncopied = false;
  // Its held bytes are charged to the process's history budget
  // (history_ram.h) and counted in the store's historyRamCharged.
  bool ramCharged = false;
  InternedAuthor author;
  DateTimeField dateTime{};
  SharedBytes bytes;  // empty for a tombstone, and while the bytes stay on disk
  // An older version whose bytes the load left on disk: read from this
  // archived copy when asked for (ReadVersionBytes, version_bytes.h). Empty
  // when the bytes are held above.
  CopyOnDisk onDisk;
};
static_assert(sizeof(VersionRecord) == 56, "a record's size is paid once per version of every file");

namespace mrw {

inline constexpr std::uint8_t kFileKind = 0;
inline constexpr std::uint8_t kDirectoryKind = 1;

// The abstract node. Store operations that want a file test `kind`, never the
// dynamic type.
struct iFileSystemObj {
  // In a store: the path relative to the root, the key its path index holds
  // it under; never changed while the index holds it (take it out, rename,
  // put it back).
  // Elsewhere: the name its builder gave it. For the raw disk operations: the
  // disk path they act on.
  std::string name;
  // After the name, so that a file's first field fills the rest of its word.
  std::uint8_t kind = kFileKind;

  iFileSystemObj() = default;
  iFileSystemObj(const iFileSystemObj&) = default;
  iFileSystemObj& operator=(const iFileSystemObj&) = default;
  virtual ~iFileSystemObj();

  // A deep copy owned by the caller.
  virtual std::unique_ptr<iFileSystemObj> clone() const = 0;
  // A file's version number; a folder's largest child version (0 when empty).
  virtual std::uint32_t version() const = 0;
  // A new node, owned by the caller, holding the comparison with the other
  // node (or with none).
  virtual std::unique_ptr<iFileSystemObj> diff(const iFileSystemObj* other) const = 0;
  // Raw disk operations on the path `name` holds: no version, no history line,
  // no mirror. True when the whole operation succeeded.
  virtual bool copyTo(const std::string& destination) const = 0;
  virtual bool removeFromDisk() const = 0;
  // The node's bytes: little-endian 32-bit integers, lengths before contents.
  virtual std::string serialize() const = 0;
};

struct File : iFileSystemObj {
  std::uint32_t versionNumber = 0;  // the last record's version, 0 without history
  // Current content; a delete leaves it as it was. Shares its buffer with
  // the version record made from it.
  SharedBytes workingBytes;
  std::vector<VersionRecord> history;  // oldest first
  // The watcher's memory of this file in a store (watch_state.h): its status
  // on disk right before the last read whose bytes the working bytes equal.
  // Cleared (readAtNs 0) when a read fails, the file is deleted or the store
  // changes it in a way its status might not show. A node that replaces
  // another starts without it, so the next pass reads the file again.
  SeenOnDisk lastRead;

  File() { kind = kFileKind; }
  File(const File&) = default;
  File& operator=(const File&) = default;

  // Who made the current version and when: the newest record's, all zero
  // while there is none. Read from the record rather than kept beside it,
  // so they cannot drift apart and a store's 100,000 files do not each
  // carry a second copy.
  const AuthorField& author() const;
  const DateTimeField& dateTime() const;

  std::unique_ptr<iFileSystemObj> clone() const override;
  std::uint32_t version() const override;
  std::unique_ptr<iFileSystemObj> diff(const iFileSystemObj* other) const override;
  bool copyTo(const std::string& destination) const override;
  bool removeFromDisk() const override;
  std::string serialize() const override;

  // Moves or renames the disk file to the destination (into it when it is a
  // folder), replacing a file there; the node's name is not changed.
  bool moveTo(const std::string& destination) const;
};

struct Directory : iFileSystemObj {
  std::vector<std::unique_ptr<iFileSystemObj>> children;  // in the order added

  Directory() { kind = kDirectoryKind; }

  std::unique_ptr<iFileSystemObj> clone() const override;
  std::uint32_t version() const override;
  std::unique_ptr<iFileSystemObj> diff(const iFileSystemObj* other) const override;
  bool copyTo(const std::string& destination) const override;
  bool removeFromDisk() const override;
  std::string serialize() const override;
};

// The node as a file when its kind says it is one, else null.
File* AsFile(iFileSystemObj* node);
const File* AsFile(const iFileSystemObj* node);

}  // namespace mrw

// Name of the history log in every mirror folder.
inline const std::string DirectoryEvolutionLogName = ".directory_evolution_log";
// Appended to the path of a deleted file's last working copy; no versioned
// name may end with it.
inline const std::string TombstoneSuffix = ".tombstone";

// The author field up to its first zero byte.
std::string AuthorText(const AuthorField& author);
// The name cut to 39 bytes, the rest of the field zero-filled.
AuthorField MakeAuthorField(std::string_view name);
DateTimeField MakeDateTimeField(const LocalDateTime& when);

// Deleted: the history is not empty and its last record is a tombstone.
bool IsTombstoned(const mrw::File& file);

// The first file child (kind 0) whose BaseName equals the text byte for byte;
// folder children are never returned. Null when there is none.
mrw::File* FindChildFile(const mrw::Directory& folder, const std::string& baseName);

// The working bytes, unchanged.
std::string FileContentString(const mrw::File& file);
