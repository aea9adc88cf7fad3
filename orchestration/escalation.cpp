#include "orchestration/escalation.h"

#include <memory>
#include <set>
#include <vector>

#include "chat/action_log.h"
#include "orchestration/crew_names.h"
#include "orchestration/tick_memos.h"
#include "orchestration/tick_state.h"
#include "platform/streamed_files.h"
#include "support/caller_context.h"
#include "support/chat_mutex.h"
#include "support/event_hooks.h"
#include "support/interpreter_bridge.h"
#include "support/time.h"
#include "support/utf8.h"
#include "vcstore/checkout_log.h"

namespace {

// Runs one line as the tick engine with the in-process capability to act
// for any seat: moving a lock or a write-token away from its holder.
std::string RunAsCrewActor(const std::string& line) {
  CallerContext::AnySeatScope capability;
  std::string reply;
  if (!CallInterpreterBridge(kTickCaller, line, reply)) return "";
  return reply;
}

struct Target {
  std::string lockHolder;
  std::string stepSeat;  // the step event's seat
};

Target TargetOf(const std::string& crew, const std::string& seat) {
  switch (SeatTierLetter(seat)) {
    case 'h':
      return {crew + "-s1", crew + "-s1"};
    case 's':
      return {crew + "-o1", crew + "-o1"};
    default:
      return {"operator", "user"};
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string LeafKey(const std::string& taskId, std::int32_t leaf) { return taskId + "/leaf" + std::to_string(leaf); }

bool CheckoutField(const std::string& line, const std::string& key, std::string& value) {
  const std::string quoted = "\"" + key + "\":\"";
  const size_t at = line.find(quoted);
  if (at == std::string::npos) return false;
  value.clear();
  for (size_t i = at + quoted.size(); i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') return true;
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++i >= line.size()) return false;
    switch (line[i]) {
      case 'n':
        value += '\n';
        break;
      case 't':
        value += '\t';
        break;
      case 'r':
        value += '\r';
        break;
      case 'u': {
        unsigned code = 0;
        for (int k = 1; k <= 4; ++k) {
          const int digit = i + k < line.size() ? HexValue(line[i + k]) : -1;
          if (digit < 0) return false;
          code = code * 16 + static_cast<unsigned>(digit);
        }
        AppendUtf8(value, code);
        i += 4;
        break;
      }
      default:
        value += line[i];
    }
  }
  return false;
}

bool NamesLeafExactly(const std::string& text, const std::string& phrase) {
  for (size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
    const size_t end = at + phrase.size();
    if (end >= text.size() || text[end] < '0' || text[end] > '9') return true;
  }
  return false;
}

std::int32_t TransferLeafLocks(const std::string& leafKey, const std::string& holder) {
  if (!IsInterpreterBridgeWired()) return 0;
  const std::string logPath = CheckoutLogPath();
  if (logPath.empty()) return 0;
  // The log lies in the data root, where a bot could plant a link or a FIFO
  // at its name: only the regular file at that name is read, and the open
  // never waits for a writer. It is read a block at a time: it gains a line
  // per lock ever handed out.
  platform::RegularFileReader log;
  if (log.Open(logPath, /*followLinks=*/false) != platform::RegularRead::Ok) return 0;
  std::set<std::string> paths;
  std::string leafId, path;
  auto take = [&](const std::string& line) {
    if (!CheckoutField(line, "leafId", leafId) || leafId != leafKey) return;
    if (!CheckoutField(line, "path", path) || path.empty()) return;
    // A path that could change the line it is spliced into is skipped.
    if (path.find_first_of("\r\n") != std::string::npos) return;
    paths.insert(path);
  };
  constexpr std::size_t kBlock = 1 << 16;
  std::unique_ptr<char[]> block(new char[kBlock]);
  std::string lines;  // whole lines and the start of the next
  for (long got; (got = log.Read(block.get(), kBlock)) > 0;) {
    lines.append(block.get(), static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t lf; (lf = lines.find('\n', start)) != std::string::npos; start = lf + 1)
      take(lines.substr(start, lf - start));
    lines.erase(0, start);
  }
  if (!lines.empty()) take(lines);
  std::int32_t count = 0;
  for (const std::string& each : paths) {
    RunAsCrewActor("fslock:transfer " + each + " " + holder);
    ++count;
  }
  return count;
}

void EscalateLeaf(const std::string& crew, const std::string& taskId, std::int32_t leaf, const std::string& seat,
                  const std::string& reason) {
  const std::string key = LeafKey(taskId, leaf);
  {
    std::lock_guard<std::mutex> lock(TickStateMutex);
    if (!EscalatedLeaves.insert(key).second) return;
  }
  const Target target = TargetOf(crew, seat);
  const std::int32_t count = TransferLeafLocks(key, target.lockHolder);
  // The write-token goes with the locks, so the new holder can act on it.
  RunAsCrewActor("task.token " + crew + ", " + key + ", " + target.lockHolder + ", system");
  FireTaskStepHook(taskId, key, -1, target.stepSeat, "escalate", "");
  if (target.lockHolder == "operator") {
    DmFromServer("operator", "ESCALATED TO YOU: " + key + " (" + reason +
                                 ") burned through every tier and needs you. Locks moved: " + std::to_string(count));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(TickStateMutex);
    EscalationList.push_back({crew, taskId, key, seat, target.lockHolder, leaf, static_cast<std::uint64_t>(NowEpochMs())});
  }
  const std::string n = std::to_string(leaf);
  DmFromServer(target.lockHolder, "TAKEOVER leaf=" + n + " (" + key + ", " + reason + "). Its checkouts (" +
                                      std::to_string(count) + ") transferred to you. Reply with exactly one: " +
                                      "TAKEOVER CONTINUE leaf=" + n + "  |  TAKEOVER RESTART leaf=" + n);
}

namespace {

// The holder's newest takeover answer later than the escalation; "" when
// none.
std::string FindTakeoverAnswer(const EscalationRecord& record) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  for (auto it = ActionLog.rbegin(); it != ActionLog.rend(); ++it) {
    const std::uint64_t ts = ActionRecordTime(it->text);
    if (ts != 0 && ts <= record.escalatedAt) return "";
    if (ActionRecordBot(it->text) != record.holder) continue;
    if (it->text.find("TAKEOVER CONTINUE") != std::string::npos ||
        it->text.find("TAKEOVER RESTART") != std::string::npos)
      return it->text;
  }
  return "";
}

// Opens the next attempt topic and marks the old leaf abandoned; false
// (telling the holder why) when a memory line failed.
bool Restart(const EscalationRecord& record) {
  const std::string leafTopic = "task/" + record.leafKey;
  const std::string prefix = leafTopic + "/attempt";
  std::int32_t next = 1;
  const auto topics = BrowseTickTasks(record.crew);
  if (!topics) {
    DmFromServer(record.holder, "RESTART of " + record.leafKey + " not done: the crew's tasks could not be read");
    return false;
  }
  for (const std::string& topic : *topics) {
    if (topic.compare(0, prefix.size(), prefix) != 0) continue;
    const std::int32_t k = LeadingInt(topic.substr(prefix.size()));
    if (k >= next && k < INT32_MAX) next = k + 1;
  }
  const std::string attempt = prefix + std::to_string(next);
  const std::string context = "{tasks/" + record.crew + "}";
  std::string added, marked;
  CallInterpreterBridge(kTickCaller,
                        "memory.add tickengine, " + context + ", " + attempt + ", {attempt, takeover, " +
                            record.holder + "}, restart of " + record.leafKey + " by " + record.holder,
                        added);
  if (added.compare(0, 2, "OK") == 0) {
    CallInterpreterBridge(kTickCaller,
                          "memory.addmemo tickengine, " + context + ", " + leafTopic + ", {abandoned}, state, " +
                              "abandoned=1 by=" + record.holder + " superseded-by=attempt" + std::to_string(next),
                          marked);
  }
  if (added.compare(0, 2, "OK") != 0 || marked.compare(0, 2, "OK") != 0) {
    const std::string& failed = added.compare(0, 2, "OK") != 0 ? added : marked;
    DmFromServer(record.holder, "RESTART of " + record.leafKey + " not done, still pending: " +
                                    failed.substr(0, failed.find('\n')));
    return false;
  }
  DmFromServer(record.holder,
               "RESTART accepted: " + attempt + " is yours (clean); " + record.leafKey + " marked abandoned");
  return true;
}

}  // namespace

void HandleTakeoverReplies() {
  std::vector<EscalationRecord> records;
  {
    std::lock_guard<std::mutex> lock(TickStateMutex);
    records = EscalationList;
  }
  std::set<std::string> handled;
  const bool wired = IsInterpreterBridgeWired();
  for (const EscalationRecord& record : records) {
    if (handled.count(record.leafKey) != 0) continue;
    const std::string answer = FindTakeoverAnswer(record);
    if (answer.empty()) continue;
    const std::string n = std::to_string(record.leafNumber);
    const bool restart = NamesLeafExactly(answer, "TAKEOVER RESTART leaf=" + n);
    const bool carryOn = NamesLeafExactly(answer, "TAKEOVER CONTINUE leaf=" + n);
    if (!restart && !carryOn) continue;
    if (restart && wired) {
      if (!Restart(record)) continue;
    } else {
      DmFromServer(record.holder, "CONTINUE accepted: " + record.leafKey + " is yours from its step cursor");
    }
    handled.insert(record.leafKey);
  }
  if (handled.empty()) return;
  std::lock_guard<std::mutex> lock(TickStateMutex);
  std::erase_if(EscalationList, [&](const EscalationRecord& record) { return handled.count(record.leafKey) != 0; });
}
