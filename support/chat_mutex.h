// The chat's one lock. It lives here, below the chat, because the node tree
// and the worker engine under the chat take it too.
//
// ChatMutex guards every structure of the chat and, by the resident's
// convention, the bot, node and orchestration state of other subsystems too
// (the node tree's NodeList among them). It is not recursive: code that runs
// under it (node ticks, the chat's core operations) must never take it
// again. A store's own lock may be held when ChatMutex is taken, never the
// other way round. Long work (disk, sockets of slow peers) is done outside
// it: build under the lock, release, then write.
//
// A long-poll reader is woken by the line queued for it, not by a signal of
// the whole chat (chat/poll_waiters.h).
//
// It lives for the life of the process and is never destroyed, so threads
// still running at exit never meet a destroyed lock.
#pragma once

#include <mutex>

extern std::mutex& ChatMutex;
