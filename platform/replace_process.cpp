#include "platform/replace_process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

int ReplaceProcess(const std::string& program, const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(program.c_str(), pointers.data());
  return errno;
}

void ReadStandardInputUnbuffered() { std::setvbuf(stdin, nullptr, _IONBF, 0); }

}  // namespace platform
