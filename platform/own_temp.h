// The one way this program makes a temp file beside a file it is about to
// replace. The temp is the writer's own: an anonymous file (O_TMPFILE)
// where the kernel offers one, else a fresh hidden TempNameFor name made
// with O_EXCL. Nothing that sat in the folder is ever opened, removed or
// written through, so a user's "<target>.tmp$" and another writer's temp
// are safe from it, and two writers of one target never share a temp.
#pragma once

#include <string>

#include "platform/files.h"

namespace platform {

// A fresh hidden name for a temp file beside the target: "." + (the start
// of) its name + a mark unique to this call + ".tmp$", so walks that skip
// hidden and ".tmp$" names never see it, and it never is a name a user's
// file holds by chance (the writers below still never replace an entry).
std::string TempNameFor(const std::string& target);

// A temp file open for writing. Move-only; used by one thread at a time.
// It keeps no folder open: the caller's folder descriptor must outlive it.
// Dying unreleased, it removes the name it made, if any.
class OwnTemp {
 public:
  OwnTemp() = default;
  ~OwnTemp();
  OwnTemp(OwnTemp&& other) noexcept;
  OwnTemp& operator=(OwnTemp&& other) noexcept;
  OwnTemp(const OwnTemp&) = delete;
  OwnTemp& operator=(const OwnTemp&) = delete;

  // Makes the file in the open `folder` for `target` (mode minus the
  // umask). On failure it holds nothing and the status says why.
  Status Make(int folder, const std::string& target, unsigned mode);

  bool Held() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Its name in the folder; empty while the file is anonymous.
  const std::string& name() const { return name_; }

  // Gives an anonymous file a fresh hidden name in the folder (never over
  // an entry that exists); a named one keeps its name.
  Status Name();
  // Closes the descriptor and reports the close's own failure (a deferred
  // write error of some file systems shows only there); the name stays.
  Status Close();
  // The file was moved where it belongs: forget its name, close.
  void Release();
  // Removes the name this writer made, if any, and closes.
  void Abandon();

 private:
  int folder_ = -1;
  int fd_ = -1;
  std::string target_;
  std::string name_;
};

}  // namespace platform
