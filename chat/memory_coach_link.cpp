#include "chat/memory_coach_link.h"

#include "memory/memory_management.h"

bool CoachConsumesLine(const std::string& name, const std::string& trimmed) {
  if (IsMemMgmtEnrolPhrase(trimmed)) {
    EnrollMemoryManagement(name);
    return true;
  }
  return HandleMemMgmtReply(name, trimmed);
}
