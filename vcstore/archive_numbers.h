// The numbers of a path's archived copies. Its N-th archived copy is
// "<stem>.xxN" in its archive folder (mirror.h): N counts the copies the
// chain archived, in the order they joined it, and is never handed out
// twice, not even when a copy has gone missing since. So a copy is matched
// to its version by that number, and a missing one leaves exactly its own
// version without bytes.
//
// Beside the copies, the folder keeps ".index": one line per copy, appended
// once its archiving is final, "N SIZE" (its number and its size in bytes;
// older lines and numbers whose copy was already gone hold "N" alone). A
// removed newest copy leaves no name to count, but the index still tells
// the load that it was made, and a copy whose size is not the one its line
// names is none the chain made. Only whole lines of that form count: a line
// a crash cut short is closed by the next append with a mark that spoils it.
// Stores from before the index have none: the load counts their highest
// copy.
//
// The next number comes from the chain, never from what lies in the folder
// nor from its index alone: every load hands over, for each archive folder,
// the highest number the chain it read made (ChainMadeNumbers), and each
// copy a save notes raises it. The index may name a higher one (a save of
// another process), never a lower one that counts. An entry found at a
// number about to be handed out was put there by someone else: the number
// is passed over and its index line says so, "N none", so no load takes
// that entry for a version and the copies after it keep their versions. A
// mark that cannot be written fails the save that needed it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The index's name inside an archive folder.
inline constexpr const char kArchiveIndexName[] = ".index";

// The name of a path's next archived copy, or why none may be given.
struct ArchiveName {
  std::string path;     // empty on a refusal
  std::string refusal;  // why no name is given
};

// The first free "<stem>.xxN" after the numbers the chain made (N = 1 for
// a new chain); each number it steps over that is none of the chain's is
// marked passed over in the index, durably, before it returns. When such a
// mark cannot be written no name is given: a copy at the number after an
// unmarked stray would shift every later version at the next load. The
// lines of numbers the chain made that its index lost while this process
// runs (the folder or the index removed) are written again first, the
// marks of numbers passed over among them; no name is given when they
// cannot be. Call it under LockMirror, or two writers may pick one name.
ArchiveName NextArchivePath(const std::string& archiveDir, const std::string& fileName);

// A load of the store whose mirror lies at `mirrorBase` begins here: what
// this process remembers of its archive folders is dropped, and the load
// hands the numbers over again from the chains it reads (a store made anew
// at the same place starts its own count).
void ForgetArchiveNumbersUnder(const std::string& mirrorBase);

// The load read a chain whose copies in `archiveDir` go up to `highest`
// (the copies its lines took, the numbers its index names, the run of
// copies right after them): no number up to it is handed out again while
// this process runs, whatever becomes of the folder or its index; the
// numbers its index says it passed over (`passedOver`) are said again by
// the index should it lose them. Safe on any thread; a number already
// beyond it stays.
void ChainMadeNumbers(const std::string& archiveDir, std::int32_t highest,
                      const std::vector<std::int32_t>& passedOver = {});

// The highest number this process knows the chain of the folder made
// (handed over by a load or a watch's start, raised by each copy noted
// since); 0 when it knows none.
std::int32_t KnownArchiveNumber(const std::string& archiveDir);

// Records that the copy at `archivePath` (a name NextArchivePath gave) joined
// the chain for good: its number and size go to the folder's index (an index
// that cannot be written only loses what a removed newest or replaced copy
// would tell) and its number becomes the one the next name follows. Call it
// under LockMirror.
void NoteArchived(const std::string& archivePath);

// A number the chain made, and the size of its copy when that is known.
struct IndexedCopy {
  std::int32_t number = 0;
  std::optional<std::uint64_t> size;
  bool passedOver = false;  // no copy of the chain's has this number
};

// Records that the chain made these numbers (a load that found the index
// short of what the history says: a line lost to a crash, a folder
// removed), so no later start hands any of them out again. The folder is
// made when gone; the lines are durable when it returns true. Call it
// under LockMirror, or where no store writes (the load).
bool IndexMadeNumbers(const std::string& archiveDir, const std::vector<IndexedCopy>& made);

// What a folder's index says, read whole (the load).
struct ArchiveIndex {
  std::int32_t highest = 0;  // the highest number it names; 0 without an index
  std::vector<std::pair<std::int32_t, std::uint64_t>> sizes;  // by number: the first size named for each
  std::vector<std::int32_t> passedOver;  // rising

  // The size the index names for copy `n`, if any.
  std::optional<std::uint64_t> SizeOf(std::int32_t n) const;
  // Whether `n` was passed over: whatever lies there is no version.
  bool PassedOver(std::int32_t n) const;
};
ArchiveIndex ReadArchiveIndex(const std::string& archiveDir);

// The highest number the folder's index names; 0 without an index. Reads
// only the index's tail (a save).
std::int32_t HighestIndexedArchive(const std::string& archiveDir);
