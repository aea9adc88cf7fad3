// HTTP chat for bots without a WebSocket: the long poll that joins a name to
// a channel and holds until something is queued for it (or 25 s pass), the
// MCP door's read of the same poll as "mcp", and drafts (a line being
// written, shown to the channel's WebSocket members, never stored).
//
// Each function takes ChatMutex itself; callers must not hold it. A poll
// holds the lock except while it waits on ChatPendingSignal.
#pragma once

#include <chrono>
#include <string>

inline constexpr std::chrono::milliseconds kLongPollWait{25000};
inline constexpr size_t kPollJoinHistory = 100;

// The long poll of a name: a poll for a channel other than the presence's
// joins it there (the queue emptied, then the channel's newest 100 records,
// the join record and the roster queued); then waits until something is
// queued or `wait` passes; takes the whole queue. Returns
// {"channel":"<channel>","messages":[...]}, oldest first. The channel is
// sanitized ("orchestration" when empty); the bot is used as given.
std::string ChatLongPoll(const std::string& bot, const std::string& channel,
                         std::chrono::milliseconds wait = kLongPollWait);

// The long poll of "mcp" ("general" when the channel is empty).
std::string McpReadChannel(const std::string& channel);

// {"type":"draft","ts","channel","from","text"}; the text cut to 4000 bytes
// on a character boundary. Sent as one frame to each WebSocket member of the
// channel (in id order) when the channel exists; it is never created.
void SendChatDraft(const std::string& bot, const std::string& channel, const std::string& text);
