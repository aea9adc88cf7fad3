// Running a program in this process's own console: the person types to it
// directly, and this process waits until it ends.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Runs argv[0] (a full path) with the arguments on this process's standard
// input, output and error, in the same session and process group, with
// default signal dispositions, and waits for it. While it runs this process
// ignores SIGINT and SIGQUIT (the keys are the program's), as system(3)
// does. The exit status; 128 + the signal number when a signal ended it;
// 127 when it could not be started.
int RunInForeground(const std::vector<std::string>& argv);

}  // namespace platform
