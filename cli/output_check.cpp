#include "cli/output_check.h"

#include <string>
#include <vector>

#include "cli/front_words.h"
#include "platform/standard_streams.h"

void RunWithOutputChecked(int (*road)(int argc, char** argv), int argc, char** argv) {
  platform::TakeStandardDescriptors();
  const int status = road(argc, argv);
  const std::string error = platform::StandardOutputError();
  if (error.empty()) platform::EndProcess(status);
  platform::WriteStandardError("mw: write error: " + error + "\n");
  const std::vector<std::string> args(argv + 1, argv + argc);
  platform::EndProcess(FailedLineStatus(JoinCommandLine(TakeFrontOptions(args).words)));
}
