// The memory coach's turn on a chat line: an enrolment phrase enrols the
// speaker in memory management, and an enrolled bot's answers advance its
// exchange. Both the WebSocket chat and the say router ask it before the
// engine terminal sees the line. Caller holds ChatMutex.
#pragma once

#include <string>

// True when the coach took the line (it then is no engine line).
bool CoachConsumesLine(const std::string& name, const std::string& trimmed);
