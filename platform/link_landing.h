// Where a write to a path lands when its last name is a symbolic link: a
// create through a link, even one whose target does not exist yet, makes
// the file at the target. Checks that judge a place by where the bytes land
// follow those links first. Reads the disk; keeps no state.
#pragma once

#include <string>

namespace platform {

// The path itself when its last name is no symbolic link (or does not
// exist); otherwise the link's target, a relative target taken from the
// link's folder, followed again while that is a link, at most 40 times (the
// system's own limit; what is left after that is returned as it stands).
std::string FollowLastLinks(const std::string& path);

}  // namespace platform
