#include "orchestration/crew_upkeep.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "bots/factory_settings.h"
#include "bots/spawn_worker.h"
#include "chat/channels.h"
#include "chat/chat_client.h"
#include "chat/presence.h"
#include "nodes/node.h"
#include "nodes/node_list.h"
#include "orchestration/crew_names.h"
#include "orchestration/crew_plan.h"
#include "orchestration/crew_seats.h"
#include "orchestration/crew_state.h"
#include "orchestration/tick_memos.h"
#include "orchestration/tick_state.h"
#include "platform/signals.h"
#include "platform/worker.h"
#include "support/chat_mutex.h"

namespace {

const char* const kDash = " \xe2\x80\x94 ";

// The value of a "key":"value" member, taken as written (records are read
// many thousands at a time under ChatMutex: no copy). "" when missing.
std::string_view QuotedValue(const std::string& record, std::string_view search) {
  const size_t at = record.find(search);
  if (at == std::string::npos) return {};
  const size_t start = at + search.size(), end = record.find('"', start);
  return std::string_view(record).substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// How long a restarted seat's message waits for the seat to join.
constexpr int kRejoinWaitMs = 30000;

// Whether a connection newer than the id is joined under the name (the
// dead seat's own may not have been noticed gone yet).
bool SeatJoined(const std::string& name, std::uint32_t afterId) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  for (const auto& [channelName, channel] : ChannelMap)
    for (const auto& [id, client] : channel.members)
      if (id > afterId && client->name == name) return true;
  return false;
}

// A restarted seat's bridge joins the chat a moment after its process
// starts; a direct message sent before that would reach only the log, never
// the seat. Sent once the seat is joined, or after the wait all the same.
void TellOnceJoined(const std::string& name, std::uint32_t afterId, const std::string& text) {
  std::thread([name, afterId, text] {
    for (int waited = 0; waited < kRejoinWaitMs && !SeatJoined(name, afterId); waited += 100)
      if (platform::WaitForShutdownFor(100)) return;
    DmFromServer(name, text);
  }).detach();
}

}  // namespace

std::string RawRecordText(const std::string& record) {
  static const std::string search = "\"text\":\"";
  const size_t at = record.find(search);
  if (at == std::string::npos) return "";
  std::string text;
  for (size_t i = at + search.size(); i < record.size(); ++i) {
    if (record[i] == '"') break;
    text += record[i];
    if (record[i] == '\\' && i + 1 < record.size()) text += record[++i];
  }
  return text;
}

void RespawnDeadSeats(const std::string& crew) {
  std::vector<std::string> dead;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    for (Node* node : NodeList) {
      if (!IsBotNode(node)) continue;
      const std::string name = NodeName(node);
      if (!IsStandardSeat(crew, name)) continue;
      const auto* bot = static_cast<const BotNode*>(node);
      if (!bot->spawned || bot->processHandle == 0) continue;
      if (!platform::WorkerRunning(static_cast<platform::WorkerId>(bot->processHandle))) dead.push_back(name);
    }
  }
  for (const std::string& name : dead) {
    std::uint32_t lastClient = 0;
    {
      std::lock_guard<std::mutex> lock(ChatMutex);
      RetireBot(name);
      lastClient = ChatClientCounter;
    }
    std::string adapter;
    const std::string spec = ResolveBotFactory(crew, SeatModelClass(name), SeatSuffixOf(name), &adapter);
    const std::string result = SpawnWorker(name, adapter, spec, crew);
    if (result.compare(0, 3, "OK:") == 0) {
      std::lock_guard<std::mutex> lock(ChatMutex);
      NoteCrewSeat(crew, ParseSpawnResult(result, name));
    }
    TellOnceJoined(name, lastClient, "respawn: you were restarted" + std::string(kDash) +
                                         "reload your assigned task-topic and resume at your step cursor");
  }
}

void RotateOnDeck(std::uint64_t tickCounter, std::uint64_t nowMs) {
  std::vector<std::string> candidates;
  for (const CrewStateEntry& entry : ListCrewStates()) {
    if (entry.state == "down" || entry.state == "draining") continue;
    // The crew's fable seats, or whoever stands in for them, each once.
    const std::vector<CrewSeat> seats = ReadCrewSeats(entry.seats);
    for (const char* suffix : {"f1", "f2"}) {
      const std::string seat = RuleSeat(entry.crew, seats, suffix);
      if (std::find(candidates.begin(), candidates.end(), seat) == candidates.end()) candidates.push_back(seat);
    }
  }
  if (candidates.empty()) return;
  const std::uint64_t index = (nowMs ^ tickCounter) % candidates.size();
  DmFromServer(candidates[index], "rotation: you're on deck" + std::string(kDash) +
                                      "pick a topic and set the all-hands channel topic (banter starter)");
}

void TearDownDrainedCrew(const std::string& crew) {
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    RetireCrewSeats(crew);
    Channel& channel = GetOrCreateChannel(crew);
    const std::string record = AppendChatRecord(channel, "sys", "server",
                                                "crew '" + crew + "' DRAINED" + kDash +
                                                    "all leaves finished, crew torn down");
    BroadcastToChannel(channel, MsgEnvelope(record));
    BroadcastToChannel(channel, RosterJson(channel.name));
  }
  WriteCrewState(crew, "down");
}

void PickupOperatorQuestions() {
  struct Candidate {
    std::string channel;
    std::string key;
    std::string question;
  };
  // ChatMutex is taken per channel, never for the whole walk: a chat with
  // long histories must not wait for all of them.
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    for (const auto& [name, channel] : ChannelMap)
      if (IsCrewName(name) && !(name.size() > 4 && name.compare(name.size() - 4, 4, "-tab") == 0)) names.push_back(name);
  }
  std::vector<Candidate> candidates;
  for (const std::string& name : names) {
    std::lock_guard<std::mutex> lock(ChatMutex);
    auto found = ChannelMap.find(name);
    if (found == ChannelMap.end()) continue;
    // From the newest record back to the operator's last chat line: a chat
    // line of anyone but the operator and "server" after it answered it.
    bool answered = false;
    const std::deque<std::string>& history = found->second.history;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
      if (QuotedValue(*it, "\"kind\":\"") != "chat") continue;
      const std::string_view from = QuotedValue(*it, "\"from\":\"");
      if (from != "operator") {
        answered = answered || from != "server";
        continue;
      }
      if (answered) break;
      const std::int64_t seq = static_cast<std::int64_t>(LeadingUnsigned(ExtractMemoField(*it, "\"seq\":")));
      candidates.push_back({name, name + ":" + std::to_string(seq), RawRecordText(*it)});
      break;
    }
  }
  std::set<std::string> picked;
  std::vector<std::pair<std::string, std::string>> messages;
  for (const Candidate& candidate : candidates) {
    if (!CrewStateExists(candidate.channel)) continue;
    {
      std::lock_guard<std::mutex> lock(TickStateMutex);
      if (PickedUpQuestions.count(candidate.key) != 0) continue;
    }
    picked.insert(candidate.key);
    messages.emplace_back(CrewRuleSeat(candidate.channel, "h1"), "pickup: operator asked in #" + candidate.channel +
                                                         " and no one has answered" + kDash +
                                                         "take it if you can: " + candidate.question);
  }
  {
    std::lock_guard<std::mutex> lock(TickStateMutex);
    PickedUpQuestions.insert(picked.begin(), picked.end());
  }
  for (const auto& [to, text] : messages) DmFromServer(to, text);
}
