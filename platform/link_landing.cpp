#include "platform/link_landing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string FollowLastLinks(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::vector<char> text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(at.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) break;  // gone, or changed meanwhile
    const std::string target(text.data(), static_cast<std::size_t>(n));
    if (target.front() == '/') {
      at = target;
    } else {
      const std::size_t slash = at.rfind('/');
      at = slash == std::string::npos ? target : at.substr(0, slash + 1) + target;
    }
  }
  return at;
}

}  // namespace platform
