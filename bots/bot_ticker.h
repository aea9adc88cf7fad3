// The heartbeat of the bots in the chat: every 10 s a numbered direct
// message from "server", "tick N", to every WebSocket member named in the
// callsign roster (<workspace>/.Marrowin/config/bot.cfg, read afresh each
// tick) and once to every long-poll reader. The tick is stored nowhere: no
// channel history, no direct-message log, no inbox.
//
// Locking: the roster is read before ChatMutex is taken; one tick's
// deliveries run under it and only queue (the shared WebSocket sender writes
// the sockets outside every lock).
#pragma once

#include <chrono>
#include <cstdint>

inline constexpr std::chrono::milliseconds kBotTickPeriod{10000};
// A long-poll reader holding this many pending messages gets no heartbeat
// (the heartbeat never pushes out older messages).
inline constexpr std::size_t kTickPendingLimit = 256;

// One tick numbered `tick`: takes ChatMutex. Returns how many heartbeats were
// queued (sockets and long-poll readers together).
std::size_t DeliverBotTick(std::uint64_t tick);

// The thread body: waits one period, then ticks 1, 2, 3 … one period apart
// for ever. Started once, detached, by the server start. A resident started
// with MW_TEST_BOT_TICK_MS=<ms> in its environment uses that period.
[[noreturn]] void BotTicker();
