#include "orchestration/otask_tasksync.h"

#include <cstdio>

#include "chat/channels.h"
#include "orchestration/otask.h"
#include "support/orch_hook.h"
#include "support/time.h"

std::string PostSysToChannel(const std::string& channel, const std::string& from, const std::string& text) {
  Channel& target = GetOrCreateChannel(channel);
  std::string record = AppendChatRecord(target, "sys", from, text);
  BroadcastToChannel(target, MsgEnvelope(record));
  return record;
}

std::string ToUpperCopy(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string TasksyncElapsed(std::uint64_t startMs, std::int64_t nowMs) {
  if (startMs == 0 || nowMs < 0 || static_cast<std::uint64_t>(nowMs) < startMs) return "T+00:00";
  const unsigned long long d = static_cast<std::uint64_t>(nowMs) - startMs;
  const unsigned long long s = d / 1000, m = d / 60000;
  char text[80];
  if (s < 3600)
    std::snprintf(text, sizeof text, "T+%02llu:%02llu", m, s - 60 * m);
  else
    std::snprintf(text, sizeof text, "T+%02llu:%02llu:%02llu", s / 3600, m % 60, s - 60 * m);
  return text;
}

std::string TasksyncLine(const Otask& task, const std::string& op, const std::string& event,
                         const std::string& detail, std::uint64_t startMs, const std::string& by,
                         const std::string& clock, std::int64_t nowMs) {
  std::string line = "[KF] " + clock + " | " + ToUpperCopy(task.owner) + " | OP \"" + task.title + "\" | ";
  if (!op.empty()) line += op + " ";
  line += event;
  if (!by.empty()) line += " by " + by;
  if (!detail.empty()) line += " :: " + detail;
  return line + " | " + TasksyncElapsed(startMs, nowMs);
}

void LogTasksyncEvent(const Otask& task, const std::string& op, const std::string& event,
                      const std::string& detail, std::uint64_t start, const std::string& by) {
  const LocalDateTime now = LocalDateTimeNow();
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  const std::string record =
      PostSysToChannel("tasksync", "tasksync", TasksyncLine(task, op, event, detail, start, by, clock, NowEpochMs()));
  // Also to the pages that follow the lines without joining the channel.
  FireOrchHook(kOrchTasksync, "", record);
}
