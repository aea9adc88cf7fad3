#include "orchestration/tick_state.h"

#include <atomic>

#include "chat/action_log.h"
#include "chat/direct_messages.h"
#include "orchestration/tick_memos.h"
#include "support/chat_mutex.h"
#include "support/time.h"

std::mutex& TickRunMutex = *new std::mutex;
std::mutex& TickStateMutex = *new std::mutex;
std::uint64_t TickCounter = 0;

std::vector<PendingQuery>& PendingQueries = *new std::vector<PendingQuery>;
std::map<std::string, std::uint64_t>& LeafClock = *new std::map<std::string, std::uint64_t>;
std::set<std::string>& EscalatedLeaves = *new std::set<std::string>;
std::vector<EscalationRecord>& EscalationList = *new std::vector<EscalationRecord>;
std::set<std::string>& PickedUpQuestions = *new std::set<std::string>;
std::set<std::uint64_t>& SpentTakeoverAnswers = *new std::set<std::uint64_t>;

namespace {

std::atomic<TickClock> gClock{nullptr};

}  // namespace

void ResetTickState() {
  std::lock_guard<std::mutex> run(TickRunMutex);
  TickCounter = 0;
  std::lock_guard<std::mutex> state(TickStateMutex);
  PendingQueries.clear();
  LeafClock.clear();
  EscalatedLeaves.clear();
  EscalationList.clear();
  PickedUpQuestions.clear();
  SpentTakeoverAnswers.clear();
}

std::uint64_t TickNow() {
  const TickClock clock = gClock.load();
  return clock != nullptr ? clock() : static_cast<std::uint64_t>(NowEpochMs());
}

void SetTickClock(TickClock clock) { gClock.store(clock); }

void DmFromServer(const std::string& addressee, const std::string& text) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  SendDirectMessage("server", addressee, text);
}

std::uint64_t ActionRecordTime(const std::string& record) {
  const std::string value = ExtractMemoField(record, "\"ts\":");
  std::uint64_t ts = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (ts > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    ts = ts * 10 + digit;
  }
  return ts;
}

std::string ActionRecordBot(const std::string& record) {
  static const std::string key = "\"bot\":\"";
  const size_t at = record.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size(), end = record.find('"', start);
  if (end == std::string::npos) return "";
  return record.substr(start, end - start);
}

bool BotActedSince(const std::string& bot, std::uint64_t since) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  for (auto it = ActionLog.rbegin(); it != ActionLog.rend(); ++it) {
    const std::uint64_t ts = ActionRecordTime(it->text);
    if (ts != 0 && ts <= since) return false;
    if (ActionRecordBot(it->text) == bot) return true;
  }
  return false;
}
