#include "platform/account_lookup.h"

#include <pwd.h>

namespace platform {

bool AccountOfName(const std::string& name, unsigned& uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (name.empty() || ::getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    return false;
  }
  uid = static_cast<unsigned>(found->pw_uid);
  return true;
}

}  // namespace platform
