#include "orchestration/meistros.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "bots/bot_home.h"
#include "chat/channels.h"
#include "chat/presence.h"
#include "nodes/node.h"
#include "nodes/node_list.h"
#include "orchestration/state_file.h"
#include "support/caller_names.h"
#include "support/json.h"
#include "support/name_registry.h"
#include "support/orch_hook.h"
#include "support/paths.h"
#include "support/roots.h"
#include "worklanes/task_files.h"

std::atomic<bool> StateLoading{false};

namespace {

constexpr const char* kOrchestrationChannel = "orchestration";
constexpr std::int32_t kLightMax = 6;

StateFileWriter& Writer() {
  static StateFileWriter* writer = new StateFileWriter(MeistrosStatePath);  // lives for the process
  return *writer;
}

std::string CrewChannel(const std::string& meistro) { return meistro + "-crew"; }

bool IsOrg(const Node* node) { return std::strcmp(NodeKindName(node), "org") == 0; }

bool IsMeistroNode(const Node* node) {
  return IsBotNode(node) && (static_cast<const BotNode*>(node)->flags & kBotFlagOrchestrator) != 0;
}

// The first org child of the meistro with that role index.
OrgNode* RoleOrg(Node* meistro, int role) {
  for (std::int32_t i = 0; i < meistro->childCount; ++i) {
    Node* child = meistro->children[i];
    if (IsOrg(child) && static_cast<OrgNode*>(child)->role == static_cast<std::uint32_t>(role))
      return static_cast<OrgNode*>(child);
  }
  return nullptr;
}

OrgNode* FindRoleOrg(const std::string& meistro, const std::string& role) {
  BotNode* node = FindMeistro(meistro);
  const int index = MeistroRoleIndex(role);
  if (node == nullptr || index < 0) return nullptr;
  return RoleOrg(node, index);
}

BotNode* OrgMember(OrgNode* org, const std::string& bot) {
  for (std::int32_t i = 0; i < org->childCount; ++i) {
    Node* child = org->children[i];
    if (IsBotNode(child) && bot == child->name) return static_cast<BotNode*>(child);
  }
  return nullptr;
}

template <typename Visit>
void ForEachMember(OrgNode* org, Visit visit) {
  if (org == nullptr) return;
  for (std::int32_t i = 0; i < org->childCount; ++i)
    if (IsBotNode(org->children[i])) visit(static_cast<BotNode*>(org->children[i]));
}

void DetachFromParent(Node* node) {
  Node* parent = node->parent;
  if (parent == nullptr) return;
  Node** end = parent->children + parent->childCount;
  Node** found = std::find(parent->children, end, node);
  if (found == end) return;
  std::copy(found + 1, end, found);
  --parent->childCount;
  node->parent = nullptr;
}

void EraseFirst(Node* node) {
  auto found = std::find(NodeList.begin(), NodeList.end(), node);
  if (found != NodeList.end()) NodeList.erase(found);
}

std::int32_t StoredInt(std::uint32_t field) { return static_cast<std::int32_t>(field); }

// {"name","roles":{"programmer":[{"name","status","step"}],"reviewer":[..],
// "validator":[..]}}
void AppendMeistroJson(std::string& out, Node* node) {
  out += "{\"name\":\"" + JsonEscape(node->name) + "\",\"roles\":{";
  for (int role = 0; role < static_cast<int>(MeistroRoles.size()); ++role) {
    if (role > 0) out += ',';
    out += "\"" + std::string(MeistroRoles[role]) + "\":[";
    bool firstMember = true;
    ForEachMember(RoleOrg(node, role), [&](BotNode* member) {
      if (!firstMember) out += ',';
      firstMember = false;
      out += "{\"name\":\"" + JsonEscape(member->name) + "\",\"status\":" +
             std::to_string(StoredInt(member->status)) + ",\"step\":" + std::to_string(StoredInt(member->step)) + "}";
    });
    out += ']';
  }
  out += "}}";
}

// After a change of one meistro: saved, and the open pages told its new
// form ("null" once it is gone). Neither while the state file loads.
void SaveUnlessLoading(const std::string& meistro) {
  if (StateLoading) return;
  SaveMeistros();
  if (!OrchHookFilled()) return;
  std::string state = "null";
  if (BotNode* node = FindMeistro(meistro)) {
    state.clear();
    AppendMeistroJson(state, node);
  }
  FireOrchHook(kOrchMeistro, meistro, state);
}

// Built by appending only: it runs under ChatMutex on every save.
std::string MeistrosStateText() {
  std::string out;
  out.reserve(NodeList.size() * 24);
  char numbers[40];
  for (Node* node : NodeList) {
    if (!IsMeistroNode(node)) continue;
    out.append("M\t").append(node->name).push_back('\n');
    for (int role = 0; role < static_cast<int>(MeistroRoles.size()); ++role)
      ForEachMember(RoleOrg(node, role), [&](BotNode* member) {
        out.append("C\t").append(1, static_cast<char>('0' + role)).append(1, '\t').append(member->name);
        const int length = std::snprintf(numbers, sizeof numbers, "\t%d\t%d\n", StoredInt(member->status),
                                         StoredInt(member->step));
        out.append(numbers, static_cast<std::size_t>(length));
      });
  }
  return out;
}

}  // namespace

bool IsMeistroName(const std::string& name) {
  if (name.empty() || name.size() > 40 || name[0] == '-') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return !IsReservedCallerName(name);
}

bool IsCrewBotName(const std::string& name) { return IsValidBotName(name) && !IsReservedCallerName(name); }

int MeistroRoleIndex(const std::string& role) {
  for (std::size_t i = 0; i < MeistroRoles.size(); ++i)
    if (role == MeistroRoles[i]) return static_cast<int>(i);
  return -1;
}

BotNode* FindMeistro(const std::string& name) {
  for (Node* node : NodeList)
    if (IsMeistroNode(node) && name == node->name) return static_cast<BotNode*>(node);
  return nullptr;
}

BotNode* CreateMeistro(const std::string& name) {
  if (BotNode* existing = FindMeistro(name)) return existing;
  if (!IsMeistroName(name) || !OwnHolderRefusal(name).empty()) return nullptr;
  BotNode* meistro = NewBotNode(0, 0);
  if (meistro == nullptr) return nullptr;
  CopyToFixedBuffer(meistro->name, sizeof meistro->name, name.c_str());
  meistro->flags |= kBotFlagOrchestrator;
  NodeList.push_back(meistro);
  EnsureOperatorNode();
  for (Node* node : NodeList)
    if (std::strcmp(NodeKindName(node), "user") == 0) {
      NodeAddChild(node, meistro);
      break;
    }
  for (std::size_t role = 0; role < MeistroRoles.size(); ++role) {
    OrgNode* org = NewOrgNode(0, 0);
    if (org == nullptr) continue;
    const std::string orgName = name + "/" + std::string(MeistroRoles[role]);
    CopyToFixedBuffer(org->name, sizeof org->name, orgName.c_str());
    org->role = static_cast<std::uint32_t>(role);
    const std::int32_t before = meistro->childCount;
    NodeAddChild(meistro, org);
    if (meistro->childCount == before) FreeNode(org);  // the child array could not grow
  }
  JoinChannelAnnounced(kOrchestrationChannel, name);
  SaveUnlessLoading(name);
  return meistro;
}

bool AddCrewMember(const std::string& meistro, const std::string& role, const std::string& bot) {
  OrgNode* org = FindRoleOrg(meistro, role);
  if (org == nullptr || !IsCrewBotName(bot)) return false;
  if (OrgMember(org, bot) != nullptr) return true;
  if (!OwnHolderRefusal(bot).empty()) return false;
  BotNode* member = NewBotNode(0, 0);
  if (member == nullptr) return false;
  CopyToFixedBuffer(member->name, sizeof member->name, bot.c_str());
  member->flags |= kBotFlagWorker;
  member->status = 1;
  const std::int32_t before = org->childCount;
  NodeAddChild(org, member);
  if (org->childCount == before) {
    FreeNode(member);
    return false;
  }
  NodeList.push_back(member);
  JoinChannelAnnounced(CrewChannel(meistro), bot);
  SaveUnlessLoading(meistro);
  return true;
}

bool RemoveCrewMember(const std::string& meistro, const std::string& role, const std::string& bot) {
  OrgNode* org = FindRoleOrg(meistro, role);
  BotNode* member = org == nullptr ? nullptr : OrgMember(org, bot);
  if (member == nullptr) return false;
  DetachFromParent(member);
  EraseFirst(member);
  FreeNode(member);
  // A bot that still holds another role of this meistro keeps reading the
  // crew channel.
  const std::vector<std::string> crew = GetMeistroCrew(meistro);
  if (std::find(crew.begin(), crew.end(), bot) == crew.end())
    GetOrCreateChannel(CrewChannel(meistro)).pollMembers.erase(bot);
  SaveUnlessLoading(meistro);
  return true;
}

bool DeleteMeistro(const std::string& name) {
  BotNode* meistro = FindMeistro(name);
  if (meistro == nullptr) return false;
  std::vector<Node*> tree{meistro};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (std::int32_t c = 0; c < tree[i]->childCount; ++c) tree.push_back(tree[i]->children[c]);
  auto crew = ChannelMap.find(CrewChannel(name));
  for (Node* node : tree) {
    if (IsBotNode(node) && crew != ChannelMap.end()) crew->second.pollMembers.erase(node->name);
    EraseFirst(node);
  }
  DetachFromParent(meistro);
  GetOrCreateChannel(kOrchestrationChannel).pollMembers.erase(name);
  FreeNode(meistro);
  SaveUnlessLoading(name);
  return true;
}

std::vector<std::string> GetMeistroCrew(const std::string& meistro) {
  std::vector<std::string> crew;
  BotNode* node = FindMeistro(meistro);
  if (node == nullptr) return crew;
  for (int role = 0; role < static_cast<int>(MeistroRoles.size()); ++role)
    ForEachMember(RoleOrg(node, role), [&](BotNode* member) { crew.emplace_back(member->name); });
  return crew;
}

bool SetCrewStatus(const std::string& meistro, const std::string& role, const std::string& bot,
                   std::int32_t light, std::int32_t step) {
  OrgNode* org = FindRoleOrg(meistro, role);
  BotNode* member = org == nullptr ? nullptr : OrgMember(org, bot);
  if (member == nullptr) return false;
  member->status = static_cast<std::uint32_t>(std::clamp(light, 0, kLightMax));
  if (step >= 0) member->step = static_cast<std::uint32_t>(step);
  SaveUnlessLoading(meistro);
  return true;
}

std::string MeistrosJson() {
  std::string out = "{\"ok\":true,\"meistros\":[";
  bool first = true;
  for (Node* node : NodeList) {
    if (!IsMeistroNode(node)) continue;
    if (!first) out += ',';
    first = false;
    AppendMeistroJson(out, node);
  }
  return out + "]}";
}

void JoinChannelAnnounced(const std::string& channelName, const std::string& bot) {
  Channel& channel = GetOrCreateChannel(channelName);
  if (!channel.pollMembers.insert(bot).second) return;
  Presence& presence = PresenceMap[bot];
  if (presence.channel.empty()) presence.channel = channelName;
  BroadcastToChannel(channel, MsgEnvelope(AppendChatRecord(channel, "join", bot, bot + " joined")));
}

std::string MeistrosStatePath() {
  return JoinPath(JoinPath(JoinPath(WorkspaceRoot(), ".Marrowin"), "config"), "meistros.state");
}

void SaveMeistros() { Writer().Stage(MeistrosStateText()); }

void FlushMeistros() { Writer().Flush(); }

void LoadMeistros() {
  std::string text;
  const StateFileRead read = ReadStateFile(MeistrosStatePath(), text);
  if (read == StateFileRead::kStuck) Writer().Block();
  if (read != StateFileRead::kRead) return;
  std::string current;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    const std::string letter = line.substr(0, tab);
    const std::string rest = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    if (letter == "M") {
      if (rest.empty()) continue;
      // The members of a meistro whose name is refused go with it.
      current = CreateMeistro(rest) != nullptr ? rest : std::string();
    } else if (letter == "C" && !current.empty()) {
      std::vector<std::string> fields = SplitTaskFields(rest);
      fields.resize(std::max<std::size_t>(fields.size(), 4));
      const std::int32_t role = ReadTaskNumber(fields[0]);
      if (role < 0 || role > 2 || fields[1].empty()) continue;
      const std::string roleWord(MeistroRoles[role]);
      if (AddCrewMember(current, roleWord, fields[1]))
        SetCrewStatus(current, roleWord, fields[1], ReadTaskNumber(fields[2]), ReadTaskNumber(fields[3]));
    }
  }
}
