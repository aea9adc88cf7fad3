// Equal copies held once. A new mirror copy whose bytes a copy of the same
// path already holds (a restore repeats the tombstone, a revert an archived
// version) becomes a second name of that copy, a hard link, instead of a
// second file: one inode and one block however many names the bytes have.
// Each name still reads as the plain copy the layout names (mirror.h).
//
// That is safe because no file of the mirror is ever written in place:
// every copy is written whole under a fresh temporary name (whatever stood
// there removed first) and renamed into place; archiving, deleting and
// moving only rename or remove names. So a later save archives the shared
// copy under one more name and writes its own new file, and an older
// version's bytes never change. A link is made only to a regular file read
// equal byte for byte, and kept only when the new name proves to be that
// same, unchanged file; its content is synced like a written copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mrw {
struct File;
}

// The copies of the file's path that may hold `bytes`, most likely first:
// the tombstone, the archived copies (newest first), each
// only when some earlier version of the file holds bytes of that size (a
// version in RAM: those very bytes), then the extra candidate of this
// thread. Empty for an ordinary save. The last history record (the version
// being committed) is not looked at.
std::vector<std::string> EqualCopyCandidates(const mrw::File& file, std::string_view bytes,
                                             const std::string& tombstone, const std::string& archiveDir);

// While it lives, the commits of this thread also try `copy`, a copy of
// another path that may hold the same bytes (the source of a file copy).
class ExtraCopyCandidate {
 public:
  explicit ExtraCopyCandidate(std::string copy);
  ~ExtraCopyCandidate();
  ExtraCopyCandidate(const ExtraCopyCandidate&) = delete;
  ExtraCopyCandidate& operator=(const ExtraCopyCandidate&) = delete;
  const std::string& Copy() const;

 private:
  std::string copy_;
  const ExtraCopyCandidate* outer_;
};

// Gives the first candidate that is a regular file holding exactly `bytes`
// a second name, a fresh temp name beside `target` (platform::TempNameFor,
// never an existing entry), syncs it and returns that name in `temp`. False,
// with nothing left and `temp` empty, when none does or the link cannot be
// made (another file system, too many links): the caller writes the copy
// instead.
bool LinkEqualCopy(const std::vector<std::string>& candidates, const std::string& target, std::string_view bytes,
                   std::string& temp);
