// The settings a node file may give each kind: one table of keys.
#include <cstring>
#include <string>

#include "nodes/node.h"
#include "nodes/node_files.h"

namespace {

enum KindBit : unsigned {
  kBot = 1,
  kRemoteBot = 2,
  kTool = 4,
  kOrg = 8,
  kOrchestration = 16,
  kEveryKind = 0xff,
};

unsigned KindBitOf(const Node* node) {
  const char* kind = NodeKindName(node);
  if (std::strcmp(kind, "bot") == 0) return kBot;
  if (std::strcmp(kind, "remotebot") == 0) return kRemoteBot;
  if (std::strcmp(kind, "tool") == 0) return kTool;
  if (std::strcmp(kind, "org") == 0) return kOrg;
  if (std::strcmp(kind, "orchestration") == 0) return kOrchestration;
  return 0x80;  // user and marrownode: "name" only
}

BotNode* Bot(Node* node) { return static_cast<BotNode*>(node); }
OrchestrationNode* Orchestration(Node* node) { return static_cast<OrchestrationNode*>(node); }

template <size_t N>
void Store(char (&field)[N], const char* value) {
  CopyToFixedBuffer(field, N, value);
}

void SetFlags(Node* node, const char* value) {
  // Substring tests; bits are only ever added.
  if (std::strstr(value, "worker") != nullptr) Bot(node)->flags |= kBotFlagWorker;
  if (std::strstr(value, "orchestrator") != nullptr) Bot(node)->flags |= kBotFlagOrchestrator;
  if (std::strstr(value, "singleton") != nullptr) Bot(node)->flags |= kBotFlagSingleton;
}

void SetRole(Node* node, const char* value) {
  std::uint32_t role = kRoleProgrammer;
  if (std::strcmp(value, "reviewer") == 0) role = kRoleReviewer;
  if (std::strcmp(value, "validator") == 0) role = kRoleValidator;
  static_cast<OrgNode*>(node)->role = role;
}

void AddPane(Node* node, const char* value) {
  OrchestrationNode* orchestration = Orchestration(node);
  if (orchestration->paneCount >= kMaxPanes) return;
  Store(orchestration->panes[orchestration->paneCount++], value);
}

// "name:init,init,...": the name before the first ":", then up to eight
// non-empty inits; without ":" the whole value is the name.
void AddPost(Node* node, const char* value) {
  OrchestrationNode* orchestration = Orchestration(node);
  if (orchestration->postCount >= kMaxPosts) return;
  OrchestrationPost& post = orchestration->posts[orchestration->postCount++];
  const char* colon = std::strchr(value, ':');
  if (colon == nullptr) {
    Store(post.name, value);
    return;
  }
  std::string name(value, colon);
  Store(post.name, name.c_str());
  for (const char* piece = colon + 1; post.initCount < kMaxPostInits;) {
    const char* comma = std::strchr(piece, ',');
    std::string init = comma == nullptr ? std::string(piece) : std::string(piece, comma);
    if (!init.empty()) Store(post.init[post.initCount++], init.c_str());
    if (comma == nullptr) break;
    piece = comma + 1;
  }
}

struct SettingRow {
  unsigned kinds;
  const char* key;
  void (*apply)(Node* node, const char* value);
};

const SettingRow kSettings[] = {
    {kEveryKind, "name", [](Node* n, const char* v) { Store(n->name, v); }},
    {kBot | kRemoteBot, "bot_id", [](Node* n, const char* v) { Store(Bot(n)->botId, v); }},
    {kBot | kRemoteBot, "adapter_type", [](Node* n, const char* v) { Store(Bot(n)->adapterType, v); }},
    {kBot | kRemoteBot, "config_target", [](Node* n, const char* v) { Store(Bot(n)->configTarget, v); }},
    {kBot | kRemoteBot, "context_id", [](Node* n, const char* v) { Store(Bot(n)->contextId, v); }},
    {kBot | kRemoteBot, "flags", SetFlags},
    {kTool, "command", [](Node* n, const char* v) { Store(static_cast<ToolNode*>(n)->command, v); }},
    {kOrg, "role", SetRole},
    {kOrchestration, "forum", [](Node* n, const char* v) { Store(Orchestration(n)->forum, v); }},
    {kOrchestration, "sync", [](Node* n, const char* v) { Store(Orchestration(n)->sync, v); }},
    {kOrchestration, "pane", AddPane},
    {kOrchestration, "post", AddPost},
};

}  // namespace

int ApplyNodeSetting(Node* node, const char* key, const char* value) {
  if (node == nullptr || key == nullptr || value == nullptr) return 0;
  unsigned kind = KindBitOf(node);
  for (const SettingRow& row : kSettings) {
    if ((row.kinds & kind) != 0 && std::strcmp(row.key, key) == 0) {
      row.apply(node, value);
      return 1;
    }
  }
  return 0;
}
