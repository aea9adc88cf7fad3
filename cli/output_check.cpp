#include "cli/output_check.h"

#include <string>

#include "platform/standard_streams.h"

int RunWithOutputChecked(int (*road)(int argc, char** argv), int argc, char** argv) {
  platform::TakeStandardDescriptors();
  const int status = road(argc, argv);
  const std::string error = platform::StandardOutputError();
  if (error.empty()) return status;
  platform::WriteStandardError("mw: write error: " + error + "\n");
  return 1;
}
