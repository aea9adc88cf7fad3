// The chat's one lock and the signal of its long-poll readers.
//
// ChatMutex guards every structure of the chat and, by the resident's
// convention, the bot, node and orchestration state of other subsystems too
// (the node tree's NodeList among them). It is not recursive: code that runs
// under it (node ticks, the chat's core operations) must never take it
// again. A store's own lock may be held when ChatMutex is taken, never the
// other way round. Long work (disk, sockets of slow peers) is done outside
// it: build under the lock, release, then write.
//
// ChatPendingSignal is used with ChatMutex: operations that queue a message
// for a long-poll reader notify all waiters once they have queued.
//
// Both live for the life of the process and are never destroyed, so threads
// still running at exit never meet a destroyed lock.
#pragma once

#include <condition_variable>
#include <mutex>

extern std::mutex& ChatMutex;
extern std::condition_variable& ChatPendingSignal;
