// The account a name stands for, for settings that name accounts. Apart
// from socket_owner.cpp, which the static front door links: the door never
// looks an account up by name, and the C library's reader would bring the
// system's name-service modules into it.
// No state; any thread.
#pragma once

#include <string>

namespace platform {

// The uid of the account the password database calls `name`; false when it
// has none of that name.
bool AccountOfName(const std::string& name, unsigned& uid);

}  // namespace platform
