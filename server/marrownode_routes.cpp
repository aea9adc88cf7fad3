#include "server/marrownode_routes.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "bots/bot_home.h"
#include "memory/topics.h"
#include "nodes/node.h"
#include "nodes/node_list.h"
#include "support/caller_names.h"
#include "support/chat_mutex.h"
#include "support/name_registry.h"
#include "support/roots.h"
#include "support/utf8.h"
#include "support/work_bounds.h"
#include "workerengine/chat_live_bot.h"
#include "workerengine/task_contexts.h"
#include "workerengine/worker_engine.h"

namespace {

constexpr const char* kNodeRule = "node required: a marrownode's name (letters, digits, _ or -; at most 40)";
constexpr std::size_t kTaskIdLimit = 128;

std::string MarrownodeQuoted(const std::string& text) { return JsonString(ToValidUtf8(text)); }

HttpAnswer MarrownodeJson(const std::string& body) {
  HttpAnswer answer;
  answer.body = body;
  return answer;
}

// Node and bot names as a bot's name, and never one of the system's own.
bool IsOutsideName(const std::string& name) { return IsValidBotName(name) && !IsReservedCallerName(name); }

bool IsTaskId(const std::string& id) {
  if (id.empty() || id.size() > kTaskIdLimit || id == "." || id == "..") return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

// "r0.L" .. "r3.R" -> the seat index rank * 2 + hemisphere.
std::optional<int> SeatOf(const std::string& worker) {
  if (worker.size() != 4 || worker[0] != 'r' || worker[1] < '0' || worker[1] > '3' || worker[2] != '.' ||
      (worker[3] != 'L' && worker[3] != 'R'))
    return std::nullopt;
  return (worker[1] - '0') * 2 + (worker[3] == 'R' ? 1 : 0);
}

bool IsMarrowNode(const Node* node) { return std::strcmp(NodeKindName(node), "marrownode") == 0; }

// Every marrownode of the tree, depth first in list order. Under ChatMutex.
void CollectMarrowNodes(Node* node, std::vector<MarrowNode*>& out) {
  if (IsMarrowNode(node)) out.push_back(static_cast<MarrowNode*>(node));
  for (std::int32_t c = 0; c < node->childCount; ++c) CollectMarrowNodes(node->children[c], out);
}

std::vector<MarrowNode*> MarrowNodes() {
  std::vector<MarrowNode*> found;
  for (Node* node : NodeList) CollectMarrowNodes(node, found);
  return found;
}

MarrowNode* FindMarrowNode(const std::string& name) {
  for (MarrowNode* node : MarrowNodes())
    if (name == NodeName(node)) return node;
  return nullptr;
}

HttpAnswer NoSuchNode(const std::string& name) {
  return JsonError("404 Not Found", "no marrownode node named " + name);
}

// Under ChatMutex.
bool HasTask(const MarrowNode* node, const std::string& id) {
  WorkerEngine& engine = WorkerEngine::Instance();
  std::lock_guard<std::mutex> hold(engine.lock);
  for (const WorkerTask& task : engine.tasks)
    if (task.node == node && task.id == id) return true;
  return false;
}

// Under ChatMutex: the refusal when the node holds as many tasks not yet
// done as it may, else nothing. Checked again right before the queueing
// (under the same hold), so two queues at once never pass the bound.
std::optional<HttpAnswer> Full(MarrowNode* node, int bound) {
  if (WorkerEngine::Instance().LiveTasks(node) < static_cast<std::size_t>(bound)) return std::nullopt;
  return JsonError("429 Too Many Requests",
                   "node " + std::string(NodeName(node)) + " is full: it holds at most " + std::to_string(bound) +
                       " live tasks and they are all queued or in work \xe2\x80\x94 queue this one once a task is "
                       "done (state 6), or raise marrownode.maxtasks in " + MainConfigPath());
}

HttpAnswer Duplicate(const std::string& node, const std::string& id) {
  return JsonError("409 Conflict", "node " + node + " has a task " + id + " already");
}

// Takes the bot node out of the marrownode's children and frees it.
void RemoveWorkerBotNode(MarrowNode* node, Node* bot) {
  for (std::int32_t c = 0; c < node->childCount; ++c) {
    if (node->children[c] != bot) continue;
    for (std::int32_t k = c; k + 1 < node->childCount; ++k) node->children[k] = node->children[k + 1];
    --node->childCount;
    break;
  }
  FreeNode(bot);
}

// Under ChatMutex and the engine lock.
void DetachSeat(MarrowNode* node, int seat) {
  if (LiveBot* old = node->liveBots[seat]) {
    node->liveBots[seat] = nullptr;
    if (auto* chat = dynamic_cast<ChatLiveBot*>(old)) chat->EndOpenPrompts();
    old->Drop();
  }
  if (Node* bot = node->workerBots[seat]) {
    node->workerBots[seat] = nullptr;
    RemoveWorkerBotNode(node, bot);
  }
}

const char* StateName(std::uint32_t state) {
  static const char* const kNames[] = {"queued",     "assessing", "awaiting-breakdown", "executing", "awaiting-step",
                                       "validating", "validated", "vetting",            "awaiting-vet"};
  return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "unknown";
}

// Under ChatMutex and the engine lock.
std::string NodeJson(const WorkerEngine& engine, MarrowNode* node) {
  const std::string name = NodeName(node);
  std::string workers;
  for (int seat = 0; seat < kWorkerSeats; ++seat) {
    const std::int32_t rank = seat / 2, hemisphere = seat % 2;
    bool busy = false;
    for (const WorkerTask& task : engine.tasks)
      busy = busy || (task.node == node && task.state >= kTaskAssessing && task.state <= kTaskValidating &&
                      task.rank == rank && task.hemisphere == hemisphere);
    const auto* chat = dynamic_cast<const ChatLiveBot*>(node->liveBots[seat]);
    const Node* bot = node->workerBots[seat];
    workers += std::string(seat == 0 ? "" : ",") + "{\"worker\":" + MarrownodeQuoted(RankWorkerName(rank, hemisphere)) +
               ",\"bot\":" + (chat != nullptr ? MarrownodeQuoted(chat->bot()) : "null") + ",\"busy\":" +
               (busy ? "true" : "false") + ",\"light\":" +
               std::to_string(bot != nullptr && IsBotOrRemoteBot(bot) ? static_cast<const BotNode*>(bot)->status : 0) +
               "}";
  }
  std::string tasks;
  for (const WorkerTask& task : engine.tasks) {
    if (task.node != node) continue;
    tasks += std::string(tasks.empty() ? "" : ",") + "{\"id\":" + MarrownodeQuoted(task.id) +
             ",\"state\":" + std::to_string(task.state) + ",\"stateName\":\"" + StateName(task.state) +
             "\",\"rank\":" + std::to_string(task.rank) + ",\"hemisphere\":" + std::to_string(task.hemisphere) +
             ",\"step\":" + std::to_string(task.stepIndex) + ",\"steps\":" + std::to_string(task.steps.size()) +
             ",\"phase\":" + std::to_string(task.phase) + ",\"vetRank\":" + std::to_string(task.vetRank) +
             ",\"goldMaster\":" + (task.goldMaster ? "true" : "false") +
             ",\"cleared\":" + (task.cleared ? "true" : "false") +
             ",\"context\":" + MarrownodeQuoted(TaskContextName(name, task.id)) + "}";
  }
  return "{\"name\":" + MarrownodeQuoted(name) + ",\"workers\":[" + workers + "],\"tasks\":[" + tasks + "]}";
}

}  // namespace

HttpAnswer HandleMarrownodeAttach(const HttpRequest& request) {
  const std::string nodeName = GetParam(request.query, "node");
  const std::string worker = GetParam(request.query, "worker");
  const std::string botName = GetParam(request.query, "bot");
  if (!IsOutsideName(nodeName)) return JsonError("400 Bad Request", kNodeRule);
  const std::optional<int> seat = SeatOf(worker);
  if (!seat) return JsonError("400 Bad Request", "worker required: r0.L, r0.R, ... r3.R");
  if (!botName.empty() && !IsOutsideName(botName))
    return JsonError("400 Bad Request", "bot must be a bot's name (letters, digits, _ or -; at most 40)");
  if (botName == nodeName) return JsonError("400 Bad Request", "a node cannot be its own worker bot");
  {
    std::lock_guard<std::mutex> chat(ChatMutex);
    MarrowNode* node = FindMarrowNode(nodeName);
    if (node == nullptr) return NoSuchNode(nodeName);
    if (const std::string refusal = botName.empty() ? "" : OwnHolderRefusal(botName); !refusal.empty())
      return JsonError("409 Conflict", refusal);
    WorkerEngine& engine = WorkerEngine::Instance();
    std::lock_guard<std::mutex> hold(engine.lock);
    DetachSeat(node, *seat);
    if (!botName.empty()) {
      BotNode* light = NewBotNode(0, 0);
      if (light == nullptr) return JsonError("500 Internal Server Error", "out of memory");
      CopyToFixedBuffer(light->name, sizeof light->name, botName.c_str());
      const std::int32_t before = node->childCount;
      NodeAddChild(node, light);
      if (node->childCount == before) {
        FreeNode(light);
        return JsonError("500 Internal Server Error", "out of memory");
      }
      node->workerBots[*seat] = light;
      node->liveBots[*seat] = ChatLiveBot::Make(nodeName, botName);
    }
  }
  return MarrownodeJson("{\"ok\":true,\"node\":" + MarrownodeQuoted(nodeName) + ",\"worker\":" + MarrownodeQuoted(worker) +
              ",\"bot\":" + (botName.empty() ? std::string("null") : MarrownodeQuoted(botName)) + "}");
}

HttpAnswer HandleMarrownodeQueue(const HttpRequest& request) {
  const std::string nodeName = GetParam(request.query, "node");
  const std::string id = GetParam(request.query, "id");
  const std::string rankText = GetParam(request.query, "rank");
  if (!IsOutsideName(nodeName)) return JsonError("400 Bad Request", kNodeRule);
  if (!IsTaskId(id))
    return JsonError("400 Bad Request", "id required: letters, digits, '.', '_' or '-' (at most 128)");
  if (!rankText.empty() && (rankText.size() != 1 || rankText[0] < '0' || rankText[0] > '3'))
    return JsonError("400 Bad Request", "rank must be 0, 1, 2 or 3");
  const std::int32_t rank = rankText.empty() ? 0 : rankText[0] - '0';
  const std::string& text = request.body;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return JsonError("400 Bad Request", "the task's text is the body, and it is empty");
  if (text.find('\0') != std::string::npos || !IsValidUtf8(text))
    return JsonError("400 Bad Request", "the task's text must be UTF-8 without NUL bytes");
  const int bound = LoadWorkBounds().maxNodeTasks;
  {
    std::lock_guard<std::mutex> chat(ChatMutex);
    MarrowNode* node = FindMarrowNode(nodeName);
    if (node == nullptr) return NoSuchNode(nodeName);
    if (HasTask(node, id)) return Duplicate(nodeName, id);
    if (auto full = Full(node, bound)) return *full;
  }
  // Opened outside ChatMutex: opening takes the interpreter lock.
  const std::string contextName = TaskContextName(nodeName, id);
  const PinnedTaskContext pinned(contextName);  // held until the task holds it
  MemoryContext* memory = pinned.get();
  if (memory == nullptr)
    return JsonError("503 Service Unavailable", "memory contexts cannot be opened here (the resident is stopping "
                                                "or another resident owns the data root)");
  // A context of an earlier resident's task holds its memos, a vet request
  // among them, which would speak for this task too.
  if (!ListTopics(*memory).empty())
    return JsonError("409 Conflict", "context " + contextName + " holds an earlier task's memos; choose another id");
  {
    std::lock_guard<std::mutex> chat(ChatMutex);
    MarrowNode* node = FindMarrowNode(nodeName);
    if (node == nullptr) return NoSuchNode(nodeName);
    if (auto full = Full(node, bound)) return *full;
    WorkerEngine& engine = WorkerEngine::Instance();
    if (engine.Queue(node, id, text, memory, rank, contextName) == nullptr) {
      std::lock_guard<std::mutex> hold(engine.lock);
      if (engine.stopped) return JsonError("503 Service Unavailable", "the resident is stopping");
      return Duplicate(nodeName, id);
    }
  }
  return MarrownodeJson("{\"ok\":true,\"node\":" + MarrownodeQuoted(nodeName) + ",\"id\":" + MarrownodeQuoted(id) +
              ",\"rank\":" + std::to_string(rank) + ",\"context\":" + MarrownodeQuoted(contextName) + "}");
}

HttpAnswer HandleMarrownodeList(const HttpRequest& request) {
  // Without a node every marrownode is listed; a named one must exist, as
  // for attach and queue.
  const std::string only = GetParam(request.query, "node");
  if (!only.empty() && !IsOutsideName(only)) return JsonError("400 Bad Request", kNodeRule);
  std::string nodes;
  {
    std::lock_guard<std::mutex> chat(ChatMutex);
    WorkerEngine& engine = WorkerEngine::Instance();
    std::lock_guard<std::mutex> hold(engine.lock);
    for (MarrowNode* node : MarrowNodes()) {
      if (!only.empty() && only != NodeName(node)) continue;
      nodes += (nodes.empty() ? "" : ",") + NodeJson(engine, node);
    }
  }
  if (!only.empty() && nodes.empty()) return NoSuchNode(only);
  return MarrownodeJson("{\"ok\":true,\"nodes\":[" + nodes + "]}");
}
