#include "cli/duty_report_folder.h"

#include <optional>

#include "platform/files.h"
#include "support/paths.h"
#include "vcstore/enrolment_lists.h"

namespace {

// Whether the folder is one of the enrolled directories, links resolved on
// both sides.
bool IsEnrolledRoot(const std::string& folder) {
  const std::optional<std::string> real = platform::RealPath(folder);
  if (!real) return false;
  for (const EnrolledDirEntry& entry : ReadEnrolledDirs()) {
    const std::optional<std::string> enrolled = platform::RealPath(entry.directory);
    if (enrolled && *enrolled == *real) return true;
  }
  return false;
}

}  // namespace

std::string DutyReportFolderFor(const FrontArguments& front, const std::string& here) {
  // A client started this resident for a command or a session: it serves
  // the data root, not the folder the command was typed in.
  if (!front.startedFrom.empty()) return std::string();
  const std::string folder = front.projectFolder.empty() ? here : FullPathName(front.projectFolder);
  return IsEnrolledRoot(folder) ? folder : std::string();
}
