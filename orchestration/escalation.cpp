#include "orchestration/escalation.h"

#include <memory>
#include <set>
#include <vector>

#include "bots/bot_home.h"
#include "chat/action_log.h"
#include "orchestration/crew_names.h"
#include "orchestration/crew_plan.h"
#include "orchestration/tick_memos.h"
#include "orchestration/tick_state.h"
#include "support/caller_context.h"
#include "support/chat_mutex.h"
#include "support/event_hooks.h"
#include "support/interpreter_bridge.h"
#include "support/time.h"
#include "support/utf8.h"
#include "vcstore/checkout_log.h"

namespace {

// Runs one line as the tick engine with the in-process capability to act
// for any seat: moving a lock or a write-token away from its holder. With
// `locksOf`, a lock the line moves moves only while that seat holds it.
std::string RunAsCrewActor(const std::string& line, const std::string& locksOf = std::string()) {
  CallerContext::AnySeatScope capability(locksOf);
  std::string reply;
  if (!CallInterpreterBridge(kTickCaller, line, reply)) return "";
  return reply;
}

struct Target {
  std::string lockHolder;
  std::string stepSeat;  // the step event's seat
};

// A tier up: the crew's -s1 for a haiku seat, -o1 for a sonnet seat, or a
// seat of the crew strictly above the leaf's seat that stands in for them
// (crew_plan.h); else the operator.
Target TargetOf(const std::string& crew, const std::string& seat) {
  const std::string holder = CrewEscalationSeat(crew, seat);
  if (holder.empty()) return {"operator", "user"};
  return {holder, holder};
}

// The memo that keeps an escalation over a restart of the resident. The
// seat comes from a memo and is written only when it is a plain name; the
// fields the tick reads back come first (memo lines are listed cut).
void MarkEscalated(const std::string& crew, const std::string& leafKey, const std::string& holder,
                   const std::string& seat, std::uint64_t at) {
  std::string reply;
  CallInterpreterBridge(kTickCaller, "memory.addmemo tickengine, {tasks/" + crew + "}, task/" + leafKey +
                                         ", {escalated}, state, escalated=" + holder + " at=" + std::to_string(at) +
                                         " from=" + (IsValidBotName(seat) ? seat : std::string("?")),
                        reply);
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

namespace {

bool KeyByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' ||
         c == '/';
}

// Whether the text at `end` runs on into more of a leaf key: a key byte,
// or a "." followed by one (a full stop after the name ends it).
bool RunsOn(const std::string& text, size_t end) {
  if (end >= text.size()) return false;
  if (KeyByte(text[end])) return true;
  return text[end] == '.' && end + 1 < text.size() && KeyByte(text[end + 1]);
}

bool NamesExactly(const std::string& text, const std::string& name) {
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
    if (!RunsOn(text, at + name.size())) return true;
  return false;
}

}  // namespace

bool AnswerNamesLeaf(const std::string& answer, const std::string& phrase, const std::string& leafKey,
                     std::int32_t leaf, bool bareAllowed) {
  return NamesExactly(answer, phrase + leafKey) || (bareAllowed && NamesExactly(answer, phrase + std::to_string(leaf)));
}

std::int32_t TransferLeafLocks(const std::string& leafKey, const std::string& fromSeat, const std::string& holder) {
  if (!IsInterpreterBridgeWired() || fromSeat.empty()) return 0;
  std::set<std::string> paths;
  std::string leafId, path;
  const bool whole = ForEachCheckoutLine([&](const std::string& line) {
    if (!CheckoutField(line, "leafId", leafId) || leafId != leafKey) return;
    if (!CheckoutField(line, "path", path) || path.empty()) return;
    // A path that could change the line it is spliced into is skipped.
    if (path.find_first_of("\r\n") != std::string::npos) return;
    paths.insert(path);
  });
  if (!whole) return 0;
  // The log names every path the leaf ever checked out: each moves only
  // while the leaf's seat still holds it, so the tick never takes a lock
  // from a seat it was handed on to since.
  std::int32_t count = 0;
  for (const std::string& each : paths)
    if (RunAsCrewActor("fslock:transfer " + each + " " + holder, fromSeat).compare(0, 2, "OK") == 0) ++count;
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
  const std::int32_t count = TransferLeafLocks(key, seat, target.lockHolder);
  // The write-token goes with the locks, so the new holder can act on it.
  RunAsCrewActor("task.token " + crew + ", " + key + ", " + target.lockHolder + ", system");
  const std::uint64_t at = static_cast<std::uint64_t>(NowEpochMs());
  MarkEscalated(crew, key, target.lockHolder, seat, at);
  FireTaskStepHook(taskId, key, -1, target.stepSeat, "escalate", "");
  if (target.lockHolder == "operator") {
    DmFromServer("operator", "ESCALATED TO YOU: " + key + " (" + reason +
                                 ") burned through every tier and needs you. Locks moved: " + std::to_string(count));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(TickStateMutex);
    EscalationList.push_back({crew, taskId, key, seat, target.lockHolder, leaf, at});
  }
  // The answer names the leaf by its full key: a seat may hold leaf 2 of
  // two tasks.
  DmFromServer(target.lockHolder, "TAKEOVER leaf=" + key + " (" + reason + "). Its checkouts (" +
                                      std::to_string(count) + ") transferred to you. Reply with exactly one: " +
                                      "TAKEOVER CONTINUE leaf=" + key + "  |  TAKEOVER RESTART leaf=" + key);
}

void RememberEarlierEscalation(const std::string& crew, const std::string& taskId, std::int32_t leaf,
                               const std::vector<std::string>& memos) {
  std::string holder, from;
  std::uint64_t at = 0;
  bool continued = false;  // a CONTINUE answer after the newest escalation
  for (const std::string& line : memos) {
    if (line.compare(0, 10, "continued=") == 0) continued = true;
    if (line.compare(0, 10, "escalated=") != 0) continue;
    holder = ExtractMemoField(line, "escalated=");
    from = ExtractMemoField(line, "from=");
    at = LeadingUnsigned(ExtractMemoField(line, "at="));
    continued = false;
  }
  if (holder.empty()) return;
  const std::string key = LeafKey(taskId, leaf);
  // Names that go into memory lines again must be plain tokens.
  const bool awaits = holder != "operator" && IsValidBotName(holder) && !LeafAbandoned(memos) && !continued;
  std::lock_guard<std::mutex> lock(TickStateMutex);
  if (!EscalatedLeaves.insert(key).second) return;
  if (awaits) EscalationList.push_back({crew, taskId, key, from, holder, leaf, at});
}

namespace {

constexpr const char* kRestartPhrase = "TAKEOVER RESTART leaf=";
constexpr const char* kContinuePhrase = "TAKEOVER CONTINUE leaf=";

enum class Takeover { kNone, kContinue, kRestart };

// What one answer says of the leaf; a restart wins over a continue.
Takeover ReadTakeover(const std::string& text, const EscalationRecord& record, bool bare) {
  if (AnswerNamesLeaf(text, kRestartPhrase, record.leafKey, record.leafNumber, bare)) return Takeover::kRestart;
  if (AnswerNamesLeaf(text, kContinuePhrase, record.leafKey, record.leafNumber, bare)) return Takeover::kContinue;
  return Takeover::kNone;
}

// The other leaves of the record's number its holder was waiting for when
// it gave an answer at `ts` (0: a record without a time, judged now).
std::vector<std::string> SameNumberWaiting(const EscalationRecord& record, const std::vector<EscalationRecord>& records,
                                           std::uint64_t ts) {
  std::vector<std::string> keys;
  for (const EscalationRecord& other : records)
    if (other.holder == record.holder && other.leafNumber == record.leafNumber && other.leafKey != record.leafKey &&
        (ts == 0 || other.escalatedAt < ts))
      keys.push_back(other.leafKey);
  return keys;
}

struct AnswerSearch {
  Takeover answer = Takeover::kNone;
  std::vector<std::uint64_t> spent;  // bare answers found ambiguous
  std::string notice;                // what the holder is told of them
};

// The holder's newest answer later than the escalation that names this
// leaf: a holder may wait for several leaves and answer them in any order.
// A bare number names the leaf only when the holder waited for no other
// leaf of that number when it answered; an ambiguous one is spent, never
// read again (the other leaf may be settled later, the answer stays
// ambiguous).
AnswerSearch FindTakeoverAnswer(const EscalationRecord& record, const std::vector<EscalationRecord>& records,
                                const std::set<std::uint64_t>& spent) {
  AnswerSearch search;
  std::lock_guard<std::mutex> lock(ChatMutex);
  for (auto it = ActionLog.rbegin(); it != ActionLog.rend(); ++it) {
    const std::uint64_t ts = ActionRecordTime(it->text);
    if (ts != 0 && ts <= record.escalatedAt) break;
    if (spent.count(it->seq) != 0 || ActionRecordBot(it->text) != record.holder) continue;
    search.answer = ReadTakeover(it->text, record, false);
    if (search.answer != Takeover::kNone) break;
    if (ReadTakeover(it->text, record, true) == Takeover::kNone) continue;
    const std::vector<std::string> others = SameNumberWaiting(record, records, ts);
    if (others.empty()) {
      search.answer = ReadTakeover(it->text, record, true);
      break;
    }
    search.spent.push_back(it->seq);
    search.notice = "TAKEOVER answer for leaf=" + std::to_string(record.leafNumber) +
                    " is ambiguous and was not applied: answer again naming the leaf in full (" + record.leafKey;
    for (const std::string& key : others) search.notice += " or " + key;
    search.notice += ")";
  }
  return search;
}

// Opens the next attempt topic and marks the old leaf abandoned; false
// (telling the holder why) when a memory line failed.
bool Restart(const EscalationRecord& record) {
  const std::string leafTopic = "task/" + record.leafKey;
  // A leaf already set aside is never restarted again: its work goes on in
  // the attempt that superseded it.
  if (LeafAbandoned(ListTaskMemos(record.crew, leafTopic))) {
    DmFromServer(record.holder, "RESTART of " + record.leafKey +
                                    " refused: it was abandoned already; its newest attempt carries the work");
    return true;
  }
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

// Leaves the leaf as it is, with a memo of the answer, so that a resident
// started again neither waits for an answer again nor takes a later text
// quoting a RESTART for one; false (telling the holder why) when the memo
// could not be written. Without a bridge nothing can be written, nor kept.
bool Continue(const EscalationRecord& record, bool wired) {
  if (wired) {
    std::string marked;
    CallInterpreterBridge(kTickCaller,
                          "memory.addmemo tickengine, {tasks/" + record.crew + "}, task/" + record.leafKey +
                              ", {continued}, state, continued=1 by=" + record.holder +
                              " at=" + std::to_string(NowEpochMs()),
                          marked);
    if (marked.compare(0, 2, "OK") != 0) {
      DmFromServer(record.holder, "CONTINUE of " + record.leafKey + " not done, still pending: " +
                                      marked.substr(0, marked.find('\n')));
      return false;
    }
  }
  DmFromServer(record.holder, "CONTINUE accepted: " + record.leafKey + " is yours from its step cursor");
  return true;
}

}  // namespace

void HandleTakeoverReplies() {
  std::vector<EscalationRecord> records;
  std::set<std::uint64_t> spent;
  {
    std::lock_guard<std::mutex> lock(TickStateMutex);
    records = EscalationList;
    spent = SpentTakeoverAnswers;
  }
  std::set<std::string> handled;
  const bool wired = IsInterpreterBridgeWired();
  for (const EscalationRecord& record : records) {
    if (handled.count(record.leafKey) != 0) continue;
    const AnswerSearch search = FindTakeoverAnswer(record, records, spent);
    if (!search.spent.empty()) {
      spent.insert(search.spent.begin(), search.spent.end());
      {
        std::lock_guard<std::mutex> lock(TickStateMutex);
        SpentTakeoverAnswers.insert(search.spent.begin(), search.spent.end());
      }
      DmFromServer(record.holder, search.notice);
    }
    if (search.answer == Takeover::kNone) continue;
    const bool applied = search.answer == Takeover::kRestart && wired ? Restart(record) : Continue(record, wired);
    if (!applied) continue;
    handled.insert(record.leafKey);
  }
  if (handled.empty()) return;
  std::lock_guard<std::mutex> lock(TickStateMutex);
  std::erase_if(EscalationList, [&](const EscalationRecord& record) { return handled.count(record.leafKey) != 0; });
}
