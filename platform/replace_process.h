// Running another program in this process's place (execv), for a front door
// that hands its arguments on to the program that does the work.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Replaces this process with the program at `program`, given argv (whose
// first entry is the name the program is shown under), the same
// environment, descriptors and folder. Returns only on failure, with errno.
int ReplaceProcess(const std::string& program, const std::vector<std::string>& argv);

// Text for the program that replaces this process, in an anonymous file
// whose descriptor survives the replacement (argv would show it to every
// user of the machine and holds at most 128 KiB per argument). Gives the
// descriptor, or -1 with errno.
int HandOnText(const std::string& text);

// The text a replaced process handed on under that descriptor, which is
// then closed; nothing when the descriptor holds no such file.
std::optional<std::string> TakeHandedText(int descriptor);

}  // namespace platform
