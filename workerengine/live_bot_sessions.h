// The process's live-bot session table: what each live bot streamed back,
// collected on the bots' threads and polled by the engine step, which never
// waits for a bot.
//
// Locking: one session lock guards the table; it is taken inside the engine
// lock, never the other way, and nothing is called while it is held. Only
// sessions that RequestLiveBot opened are recorded: an event for an id that
// was never handed out, or that came after its session was ended, is
// dropped, so no late event leaves an entry behind.
#pragma once

#include <cstdint>
#include <string>

#include "workerengine/live_bot.h"

// Submits the prompt (null: "") under the session name (null: "mrn"); the
// session id, or 0 when there is no bot or it refused.
std::uint64_t RequestLiveBot(LiveBot* bot, const char* sessionName, const char* prompt);

// The stream callback of an opened session.
void CollectLiveBotPacket(std::uint64_t session, const mrw::Packet* packet, bool last);
void StoreLiveBotResult(std::uint64_t session, const char* text, bool done, bool error);

// 0 not done (or unknown); 1 done with text (copied to *text when given);
// -1 done with an error or without text. Polling does not consume.
int PollLiveBotSession(std::uint64_t session, std::string* text);

// Stops recording the session at once, then releases it: with a bot, on a
// thread of its own that calls Release without any lock and removes the
// entry afterwards; without, the entry goes at once.
void EndLiveBotSession(LiveBot* bot, std::uint64_t session);

// Waits until every release thread has ended; after it returns no such
// thread touches the table. Called when the resident stops.
void DrainLiveBotSessions();
