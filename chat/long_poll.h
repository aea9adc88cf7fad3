// HTTP chat for bots without a WebSocket: the long poll that joins a name to
// a channel and holds until something is queued for it (or 25 s pass), the
// MCP door's read of the same poll as "mcp", and drafts (a line being
// written, shown to the channel's WebSocket members, never stored).
//
// Each function takes ChatMutex itself; callers must not hold it. A poll
// holds the lock only to join and to enter or leave its name's waiters
// (chat/poll_waiters.h); it waits and builds its answer without it.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "chat/poll_waiters.h"

inline constexpr std::chrono::milliseconds kLongPollWait{25000};
inline constexpr size_t kPollJoinHistory = 100;

// How often a waiting poll asks whether its asker is still there.
inline constexpr std::chrono::milliseconds kPollAskerCheck{250};

// Whether the one who asked has gone (its connection closed); asked without
// ChatMutex.
using AskerLeft = std::function<bool()>;

enum class PollEnd {
  kLines,     // lines were taken
  kTimedOut,  // the deadline passed with nothing queued
  kGone,      // the name's presence is gone (retired mid-wait)
  kLeft,      // the asker left; nothing was taken
  kAnswered,  // lines were taken and answered by answerHere (chat/poll_waiters.h)
};

// Takes everything queued for the name, oldest first: at once when something
// is queued, else it waits until a line is queued for this name (the
// queueing side hands the lines over and wakes this wait alone), the
// deadline passes, the presence goes, or `left` (asked every
// kPollAskerCheck) says the asker went. Lines are in `lines` only with
// kLines. With answerHere, lines handed over while the poll waits may be
// answered by the hand-over instead (kAnswered).
PollEnd TakeQueuedLines(const std::string& name, std::chrono::steady_clock::time_point deadline,
                        std::deque<ChatLine>& lines, const AskerLeft& left = {},
                        PollAnswerHere answerHere = {});

// Sends a poll's whole answer text from the thread that hands its lines
// over, never waiting (what does not leave at once is the poll's own
// thread's to send); true when all of it left. Called at most once per
// poll, with no chat lock held.
using PollAnswerSink = std::function<bool(const std::string& answer)>;

// The long poll of a name: a poll for a channel other than the presence's
// joins it there (the queue emptied, then the channel's newest 100 records,
// the join record and the roster queued); then takes the queue as
// TakeQueuedLines does, waiting at most `wait`. Returns
// {"channel":"<channel>","messages":[...]}, oldest first (no messages after
// the wait or when the name was retired meanwhile). When the asker has left,
// nothing is taken: what was queued stays for the name's next poll. The
// channel is sanitized ("orchestration" when empty); the bot is used as
// given. A name that someone else holds (chat/name_holders.h) is not polled:
// the answer is empty and *nameInUse set, when given. With sendEarly, an
// answer to lines that come while the poll waits is given to it by the
// hand-over, and the poll returns "" once that is done (its asker has not
// left when it is given; lines for an asker who left stay queued).
std::string ChatLongPoll(const std::string& bot, const std::string& channel,
                         std::chrono::milliseconds wait = kLongPollWait, const AskerLeft& left = {},
                         bool* nameInUse = nullptr, const PollAnswerSink& sendEarly = {});

// The long poll of "mcp" ("general" when the channel is empty).
std::string McpReadChannel(const std::string& channel);

// {"type":"draft","ts","channel","from","text"}; the text cut to 4000 bytes
// on a character boundary. Sent as one frame to each WebSocket member of the
// channel (in id order) when the channel exists; it is never created.
void SendChatDraft(const std::string& bot, const std::string& channel, const std::string& text);
