// Meistros: orchestrator bots, each leading a crew in three roles
// (programmer, reviewer, validator), kept in the node tree.
//
// A meistro is a bot node (orchestrator flag) in NodeList and a child of the
// first user node ("operator" unless node files declared another first). Its
// children are three org nodes "<meistro>/<role>" with role index 0, 1, 2;
// a crew member is a bot node (worker flag) that is a child of its role org
// and also in NodeList. A member carries a status light 0..6 (1 when new, 6
// when its taskforce step went green) and a step (0 until set).
//
// Channels: every meistro reads "orchestration", every member
// <meistro>-crew, as long-poll members; joining is announced there.
//
// Names: a meistro name is 1 to 40 bytes of a-z, 0-9, "_" and "-", not a
// reserved caller name (its crew channel and that channel's log file are
// named from it, and the chat's channels are lower case). A crew bot name is
// a valid bot name (1 to 40 bytes of letters, digits, "_", "-") that is not
// reserved. The operations refuse other names (none/false), so no door and
// no hand-edited state file can put one in the tree.
//
// Locks: every function here expects ChatMutex held, except IsMeistroName,
// IsCrewBotName, MeistroRoleIndex and MeistrosStatePath, which take none.
// Saves are snapshots taken under the lock and written after it
// (orchestration/state_file.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct BotNode;

// Index 0 "programmer", 1 "reviewer", 2 "validator"; compared exactly.
inline constexpr std::array<std::string_view, 3> MeistroRoles = {"programmer", "reviewer", "validator"};

// Set only by the server start while it loads the saved meistros and
// taskforces: the meistro and taskforce operations and RetireBot skip their
// saves meanwhile. Read without a lock.
extern std::atomic<bool> StateLoading;

bool IsMeistroName(const std::string& name);
bool IsCrewBotName(const std::string& name);

// 0, 1 or 2 for a role word of MeistroRoles; -1 for any other text.
int MeistroRoleIndex(const std::string& role);

// The meistro of that exact name, or null.
BotNode* FindMeistro(const std::string& name);

// Finds or makes the meistro with its three role orgs; a new one joins
// "orchestration" (announced) and is saved unless StateLoading. Null for a
// name IsMeistroName refuses, a name an outside peer holds
// (OwnHolderRefusal, support/name_registry.h), or when the heap is
// exhausted.
BotNode* CreateMeistro(const std::string& name);

// True when the bot is (now or already) a member of the role. A new member
// starts at light 1, step 0, joins <meistro>-crew (announced once) and is
// saved. False for no such meistro or role, a refused bot name, or a new
// member's name an outside peer holds (OwnHolderRefusal).
bool AddCrewMember(const std::string& meistro, const std::string& role, const std::string& bot);

// True when a member was removed (it leaves <meistro>-crew silently).
bool RemoveCrewMember(const std::string& meistro, const std::string& role, const std::string& bot);

// True when the meistro was torn down with its orgs and members; they leave
// their channels silently and the channels' histories stay.
bool DeleteMeistro(const std::string& name);

// The members' names: programmers, then reviewers, then validators, each in
// member order; a bot in two roles is listed twice. Empty for no meistro.
std::vector<std::string> GetMeistroCrew(const std::string& meistro);

// Sets the member's light (clamped to 0..6) and, when step >= 0, its step;
// saves. False, saving nothing, when the member is not found.
bool SetCrewStatus(const std::string& meistro, const std::string& role, const std::string& bot,
                   std::int32_t light, std::int32_t step);

// {"ok":true,"meistros":[{"name","roles":{"programmer":[{"name","status",
// "step"}],"reviewer":[..],"validator":[..]}}]} in NodeList order, no blanks.
std::string MeistrosJson();

// The bot becomes a long-poll member of the channel; when it was not one,
// its presence's channel is set if empty, and a "join" record "<bot> joined"
// is appended and broadcast.
void JoinChannelAnnounced(const std::string& channel, const std::string& bot);

// <workspace>/.Marrowin/config/meistros.state
std::string MeistrosStatePath();

// Snapshots the whole organisation for the state file ("M<TAB>name" lines,
// each followed by its "C<TAB>role<TAB>bot<TAB>light<TAB>step" lines) and
// has it written after the lock is let go.
void SaveMeistros();

// Once, at server start, with StateLoading set: rebuilds the meistros and
// members of the state file, replaying their joins. Records with refused
// names are dropped (and the members of a refused meistro with it); an
// unreadable file is set aside (state_file.h).
void LoadMeistros();

// Writes the newest meistros snapshot now, if it is not on disk yet. Never
// with ChatMutex held.
void FlushMeistros();
