#include "chat/memory_coach_link.h"

bool CoachConsumesLine(const std::string&, const std::string&) { return false; }
