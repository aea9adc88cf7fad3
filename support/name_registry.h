// One name, one holder. A name in this resident is borne by one holder at a
// time across every kind of holder: whoever holds it receives the direct
// messages, prompts and completions sent to it, so a name given twice would
// hand one holder's mail to the other. Names are compared as they read
// (SameChatName, support/chat_name_rule.h).
//
// The kinds of holder, and who answers for each:
//
// | kind          | holds                                         | answered by          |
// |---------------|-----------------------------------------------|----------------------|
// | outside peer  | a password-joined chat member                 | the chat             |
// | bot           | a bot's folder (so also the gateway's model)  | the bots' homes      |
// | seat          | a crew's seat, started or startable           | the crews            |
// | node          | a node of the tree: a marrownode and its      | the node tree        |
// |               | worker bots, a spawned worker, a meistro and  |                      |
// |               | its role members                              |                      |
// | being made    | a name a door of this machine is giving one   | this registry        |
// |               | of its holders right now (HeldWhileMade)      |                      |
//
// A local member (a chat connection or poller of this machine) is the
// chat's own question, which knows the asking connection (a reconnect
// takes its own name back); a model is a bot whose holder answers on a
// local connection, which the gateway asks here.
//
// Two rules follow. A peer outside this machine takes no name any holder
// has (the chat asks HeldByThisMachine, and answers the peer with
// kNameNotAvailable, whatever holds it). A door of this machine that makes
// or names a holder (a bot, a worker and its free-name suffix, a role
// member, a worker bot of a node, a staged seat, a callsign) takes no name
// an outside peer holds (OwnHolderRefusal). Between this machine's own
// holders a name may be shared: a bot's folder, its worker, its node and
// its chat member are one bot.
//
// Guarded by ChatMutex: registering and asking expect it held (but
// HeldWhileMade, which takes it), and a test runs under it, so it may read
// what ChatMutex guards but must not take it.
#pragma once

#include <string>

enum class HolderKind { kOutsidePeer, kBot, kSeat, kNode, kBeingMade };

// Whether a holder of the registering kind bears the name (SameChatName).
using HolderTest = bool (*)(const std::string& name);

// Adds the test for the kind; registering the same test again changes
// nothing. Each room registers its own at the server start.
void RegisterNameHolders(HolderKind kind, HolderTest test);

// Whether an outside peer holds the name.
bool HeldByOutsidePeer(const std::string& name);

// Whether any holder of this machine but its chat members holds the name:
// a bot's folder, a seat, a node, or a name being made.
bool HeldByThisMachine(const std::string& name);

// The answer to an outside peer refused a name for whoever holds it. One
// text for every holder: it tells nothing of names its roster does not
// show (bot folders, seats, nodes).
inline constexpr const char* kNameNotAvailable = "ERROR: name not available: choose another";

// The answer to a door of this machine refused a name an outside peer holds.
inline constexpr const char* kNameInUse = "ERROR: name in use";

// Why a door of this machine may not give the name to one of its holders:
// kNameInUse and the peer's name when an outside peer holds it, "" when it
// may.
std::string OwnHolderRefusal(const std::string& name);

// A name a door of this machine is making a holder under (a bot's folder
// being written): held as kBeingMade from construction to destruction, so
// no outside peer takes it between the door's question and the holder's
// first answer. Construction and destruction take ChatMutex; refused()
// holds OwnHolderRefusal's text when the name was not free, and then
// nothing is held.
class HeldWhileMade {
 public:
  explicit HeldWhileMade(std::string name);
  ~HeldWhileMade();
  HeldWhileMade(const HeldWhileMade&) = delete;
  HeldWhileMade& operator=(const HeldWhileMade&) = delete;

  const std::string& refused() const { return refused_; }

 private:
  std::string name_;
  std::string refused_;
};
