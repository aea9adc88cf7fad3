// The node runtime: the orchestration tree of the resident (bots, remote
// bots, the operator, tools, organisations, the orchestration organisation
// and worker nodes), written as plain records.
//
// Every node is one zero-filled heap block whose size depends on its kind
// (calloc, released with free by FreeNode); every text field is a fixed char
// array holding at most its size minus one bytes and a NUL. The kind is told
// by the node's operation table: each kind has one process-wide constant
// NodeOps, and the bot and remote-bot tables are distinct although their
// entries are the same.
//
// Locks:
// - NodeList and every field of every node are guarded by ChatMutex
//   (support/chat_mutex.h): the tick thread, the chat, the spawner and the
//   orchestration take it before they touch the tree.
// - Each node's mailbox ring is guarded by its own spinlock `spin`, and the
//   NodeAddressTable by one spinlock of its own, so that a poster on another
//   thread may post without ChatMutex. The two spinlocks are never held
//   together.
//
// Ownership: a node belongs to its parent (children), or to NodeList at top
// level, or to whoever made it until it is put in either place. FreeNode
// frees a whole subtree; it does not detach the node, the caller does that.
#pragma once

#include <cstddef>
#include <cstdint>

struct Node;
struct NodeMessage;
class LiveBot;  // the worker engine's live-bot interface; only pointers here

// The seven operations of a kind, in slot order.
struct NodeOps {
  void (*tick)(Node* node, float dt);
  void (*post)(Node* node, NodeMessage* message);
  NodeMessage* (*pop)(Node* node);
  void (*handle)(Node* node, NodeMessage* message);  // null for every kind
  std::uint32_t (*query)(Node* node, std::uint32_t* out);
  void (*reserved)();                                // null for every kind
  void (*visit)(Node* node, std::int32_t index);
};

// A message: a heap block (malloc) whose second 64-bit word is its id, 0
// for none. The runtime reads nothing else and releases it with free.
struct NodeMessage {
  std::uint64_t word0;
  std::uint64_t id;
};

// A timer carries no action: an expiry only counts `repeat` down. Heap
// blocks (malloc), linked through `next`, freed with their node.
struct NodeTimer {
  float period;           // seconds
  float remaining;        // seconds
  std::int32_t repeat;    // expiries left; -1 without end
  NodeTimer* next;
};

inline constexpr size_t kNodeNameSize = 64;
inline constexpr std::int32_t kMailboxFirstCapacity = 16;

// The header of every kind.
struct Node {
  const NodeOps* ops;
  Node* parent;
  Node** children;  // 4 slots at first, then doubled (realloc)
  std::int32_t childCount;
  std::int32_t childCapacity;
  std::uint64_t userWord1;
  std::uint64_t userWord2;
  NodeMessage** mailbox;  // ring: empty when head == tail, so n slots hold n-1
  std::int32_t mailboxCapacity;
  std::int32_t mailboxHead;  // the oldest message
  std::int32_t mailboxTail;  // the next free slot
  NodeTimer* timers;
  std::uint32_t spin;  // mailbox spinlock: 0 free, 1 held (atomic access only)
  char name[kNodeNameSize];
};

// Bits of BotNode::flags.
inline constexpr std::uint32_t kBotFlagWorker = 1;
inline constexpr std::uint32_t kBotFlagOrchestrator = 2;
inline constexpr std::uint32_t kBotFlagSingleton = 4;

// "bot": a local worker or a bot of a meistro's crew. pid, processHandle,
// spawned, status, step and privileges are written by the subsystems that
// start and manage bots; the runtime only carries them.
struct BotNode : Node {
  char botId[64];
  char adapterType[64];
  char configTarget[1024];
  char contextId[64];
  std::uint32_t pid;
  std::int64_t processHandle;
  std::uint32_t spawned;  // 1 once a worker process started or a remote bot registered
  std::uint32_t ready;    // 1 from construction
  std::int64_t lastTick;  // ms since 1970, written by the node tick thread
  std::uint32_t flags;
  std::uint32_t status;   // a crew member's status light 0..6
  std::uint32_t step;
  std::uint32_t privileges;
};

// A remote bot's remoteId when it was made from a node file: matches no
// chat connection.
inline constexpr std::uint32_t kNoConnection = 0xFFFFFFFFu;

// "remotebot": a bot connected over the chat socket. remoteId is the id of
// its chat connection (ChatClient id): unique for the life of the process,
// unlike a descriptor number, which Linux hands out again at once.
struct RemoteBotNode : BotNode {
  std::uint32_t remoteId;
  std::uint32_t connected;
};

struct UserNode : Node {};

struct ToolNode : Node {
  char command[512];
};

// OrgNode::role.
inline constexpr std::uint32_t kRoleProgrammer = 0;
inline constexpr std::uint32_t kRoleReviewer = 1;
inline constexpr std::uint32_t kRoleValidator = 2;

struct OrgNode : Node {
  std::uint32_t role;
};

inline constexpr std::int32_t kMaxPanes = 16;
inline constexpr std::int32_t kMaxPosts = 24;
inline constexpr std::int32_t kMaxPostInits = 8;

struct OrchestrationPost {
  char name[64];
  char init[kMaxPostInits][260];
  std::int32_t initCount;
};

struct OrchestrationNode : Node {
  char panes[kMaxPanes][64];
  std::int32_t paneCount;
  char forum[64];
  char sync[64];
  OrchestrationPost posts[kMaxPosts];
  std::int32_t postCount;
};

inline constexpr int kWorkerSeats = 8;  // rank (0..3) * 2 + hemisphere (0..1)

// "marrownode": a worker node. The fields are the worker engine's; this
// runtime only holds them, zeroed at construction. The task lists are
// singly linked through the second 64-bit word of their entries, whose kind
// the worker engine chooses.
struct MarrowNode : Node {
  LiveBot* liveBots[kWorkerSeats];
  Node* workerBots[kWorkerSeats];
  void* intakeList;     // states 1 and 2
  void* executingList;  // states 3 and 4
  void* executedList;   // state 5
  void* validatedList;  // states 6 to 8
  void* taskQueue;      // state 0
};

// Constructors: a zeroed record of the kind with its table, the user words,
// the kind's defaults and an empty 16-slot mailbox; null when the heap is
// exhausted. Every creator in the system passes 0 for both user words.
BotNode* NewBotNode(std::uint64_t userWord1, std::uint64_t userWord2);              // ready 1
UserNode* NewUserNode(std::uint64_t userWord1, std::uint64_t userWord2);
OrgNode* NewOrgNode(std::uint64_t userWord1, std::uint64_t userWord2);              // role 0
ToolNode* NewToolNode(std::uint64_t userWord1, std::uint64_t userWord2);
OrchestrationNode* NewOrchestrationNode(std::uint64_t userWord1, std::uint64_t userWord2);  // forum, tasksync
MarrowNode* NewMarrowNode(std::uint64_t userWord1, std::uint64_t userWord2);        // name "marrownode"
// A remote bot named after at most 63 bytes of name (null: empty), with
// ready 1, connected 1 and remoteId set to the connection.
RemoteBotNode* NewRemoteBotNode(const char* name, std::uint32_t connection);

// A node of the named kind ("bot", "remotebot", "user", "tool", "org",
// "orchestration", "marrownode"; exact), or null for any other name. A
// remote bot made here has no connection (kNoConnection).
Node* NewNodeByType(const char* kind, std::uint64_t userWord1, std::uint64_t userWord2);

// Appends the child and sets its parent; the array starts at 4 slots and
// doubles. When it cannot grow, nothing changes (the caller still owns the
// child). Both must be non-null (null does nothing).
void NodeAddChild(Node* parent, Node* child);

// Frees the node and its subtree, its queued messages (their ids leave the
// address table), its ring and its timers. Null does nothing. The caller
// detaches the node from its parent or NodeList first.
void FreeNode(Node* node);

// The slot entries. NodeTick pops and discards every queued message, ages
// the timers and ticks the children; MarrownodeTick runs one worker engine
// step for the node first.
void NodeTick(Node* node, float dt);
void MarrownodeTick(Node* node, float dt);
void BotNodeTick(Node* node, float dt);   // NodeTick
void NodePost(Node* node, NodeMessage* message);
void BotNodePost(Node* node, NodeMessage* message);  // NodePost
NodeMessage* NodePop(Node* node);
std::uint32_t NodeQueryNone(Node* node, std::uint32_t* out);
void NodeVisitChildren(Node* node, std::int32_t index);

// The kind name by the node's table; "" for null or a table of none of the
// seven kinds.
const char* NodeKindName(const Node* node);
// The node's name ("" for null).
const char* NodeName(const Node* node);

// Copies at most size - 1 bytes of the text and a NUL. The cut is moved back
// to a character boundary so that a stored name is always valid UTF-8 when
// the text was. A null text stores "".
void CopyToFixedBuffer(char* destination, size_t size, const char* text);

// The kind tests that callers use instead of comparing tables themselves.
bool IsBotNode(const Node* node);        // "bot" only
bool IsRemoteBotNode(const Node* node);  // "remotebot" only
bool IsBotOrRemoteBot(const Node* node);

// The process's hook for one worker engine step of a marrownode, run under
// ChatMutex on the node tick thread; it must not take ChatMutex. Until the
// worker engine installs its step, a marrownode tick runs the generic tick
// only. Installed once, before the tick thread starts.
using WorkerEngineStepFn = void (*)(Node* node);
void InstallWorkerEngineStep(WorkerEngineStepFn step);
