// Who is present: the liveness rule on Presence entries, the last-seen map
// that the sampler fills every 3 s, the roster of every known name, the
// bot list of /console/bots, leaving a channel and retiring a bot, and the
// two announcements that go to the WebSocket members of this machine.
//
// LastSeenMap, the roster and retirement are guarded by ChatMutex. Every
// function expects it held except PresenceSampler, ForgetPresence,
// BroadcastScanLine and ConsoleBotsJson, which take it themselves.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class ChatClient;
struct Channel;

inline constexpr std::uint64_t kLiveWindowMs = 30000;

// Name -> the last time (ms since 1970) the sampler saw it in a channel.
// Read by the bot list; separate from the liveness rule.
extern std::map<std::string, std::uint64_t>& LastSeenMap;

// Live: seen (not 0) less than 30000 ms before now, the difference taken as
// unsigned, so a time in the future is not live.
bool IsLiveAt(std::uint64_t lastSeenMs, std::uint64_t nowMs);
// The name has a Presence entry that is live now.
bool IsBotLive(const std::string& name);

// Thread body: every 3000 ms stamps LastSeenMap for every member of every
// channel. Never returns.
void PresenceSampler();
// Starts PresenceSampler on a detached thread (once per process).
void StartPresenceSampler();

// Undoes a spawn's reservation when the start failed: the entry goes when
// it was absent before, else its earlier time comes back.
void ForgetPresence(const std::string& name, bool wasAbsent, std::uint64_t earlierLastSeenMs);

// A remote bot's connection ended: its name leaves every channel's
// long-poll members and PresenceMap (the callback RemoveRemoteBotNode
// takes). Caller holds ChatMutex.
void ForgetRemoteBotName(const char* name);

// Once per process: the user node "operator" joins NodeList.
void EnsureOperatorNode();

// {"type":"roster","channel","users":[...],"detail":[{"name","live","channel"}]}
// over every channel's members and every node's name.
std::string RosterJson(const std::string& channel);
// The same shape over the channel's own members alone (its WebSocket
// members and long-poll names), each live and in the channel: the roster
// an outside peer receives, which names nobody elsewhere.
std::string ChannelRosterJson(const Channel& channel);

// The client leaves its channel; a named client's leave is recorded and
// announced with the channel's roster.
void LeaveChannel(ChatClient& client);

// Ends a bot: its started worker is ended through the worker table (its
// group and strays, then reaped), every bot node of that name leaves the
// tree with its subtree (its worker's node and each crew membership; a
// meistro of that name stays, only deleting the meistro removes it), every
// channel where it reads by long poll records its retirement and gets a
// roster, its Presence and last-seen entries go, and the retire hook runs.
// True when any of these was there: a bot of that name existed.
bool RetireBot(const std::string& name);

// Runs at the end of every RetireBot, under ChatMutex: the orchestration
// saves its organisation (a crew member may have gone). Installed once,
// before the resident serves; none by default.
using RetireHook = void (*)();
void InstallRetireHook(RetireHook hook);

// {"type":"interpq","ts","bot","cmd"} to the joined clients its audience
// holds (chat/event_audience.h), the command's secrets starred as the chat
// log stars them, and a "run" action.
void BroadcastInterpQueued(const std::string& bot, const std::string& command);
// {"type":"scan",...} to the joined clients its audience holds; takes
// ChatMutex.
void BroadcastScanLine(const std::string& label, const std::string& line);

// {"ok":true,"bots":[{"bot","live"}]}: the callsign list's names in file
// order, then every current member not listed yet. Takes ChatMutex.
std::string ConsoleBotsJson();
