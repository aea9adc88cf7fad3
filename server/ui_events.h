// Store and worker events on their way to the open pages. Producers run on
// any thread, often under a store's lock, so they only drop a ready frame
// into the queue under the queue's own lock; one broadcaster thread takes
// the whole queue every 50 ms and pushes each frame, under ChatMutex, to
// every joined WebSocket client (the channels' members) in queue order, and
// to the watchers: pages of this machine that opened the event stream
// (kUiEventStreamPath) to follow the store without joining the chat.
//
// Lock order: the queue's lock is never held while ChatMutex is taken, so
// QueueUiEvent may be called under any lock, ChatMutex included.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "chat/chat_line.h"

class ChatClient;

inline constexpr std::size_t kUiEventQueueCapacity = 8192;
inline constexpr int kUiBroadcastPeriodMs = 50;

// The WebSocket path of the event stream: a connection opened there joins
// no channel and says nothing; it only receives the UI events and task
// steps, after a first {"type":"hello",...} message that names the
// resident (version, port, data root, process id).
inline constexpr const char* kUiEventStreamPath = "/ui/events";

// A watcher receives what joined clients receive of the UI events and task
// steps from the moment it is added until it is removed. Caller holds
// ChatMutex.
void AddUiWatcher(ChatClient& client);
void RemoveUiWatcher(ChatClient& client);

// Calls visit for every joined client (ForEachJoinedClient), then every
// watcher: the recipients of UI events and task steps. Caller holds
// ChatMutex.
void ForEachUiRecipient(const std::function<void(ChatClient&)>& visit);

// Whether any watcher is there, and one frame pushed to each of them (and
// to nobody else). Caller holds ChatMutex.
bool HasUiWatchers();
void PushToUiWatchers(const ChatLine& frame);

// Appends one complete text frame; when kUiEventQueueCapacity frames wait
// already, the new frame is dropped.
void QueueUiEvent(std::string frame);
// The same for a frame that only the watchers receive: what the pages of
// this machine may see and a chat member need not (terminal sessions,
// deletes and restores of files, orchestration state).
void QueueWatcherEvent(std::string frame);

// One pass of the broadcaster: takes the queue and pushes its frames. Does
// not touch ChatMutex when the queue is empty. Returns the frames taken.
std::size_t BroadcastUiEvents();

// The broadcaster's thread body, forever: asleep until an event is queued,
// then one pass kUiBroadcastPeriodMs later for it and whatever joined it.
[[noreturn]] void UiBroadcastThread();
