// Store and worker events on their way to the open pages. Producers run on
// any thread, often under a store's lock, so they only drop a ready frame
// into the queue under the queue's own lock; one broadcaster thread takes
// the whole queue every 50 ms and pushes each frame, under ChatMutex and in
// queue order, to the joined WebSocket clients (the channels' members) and
// the watchers (pages of this machine that opened the event stream,
// kUiEventStreamPath, to follow the store without joining the chat) that
// the frame's event names as its audience (chat/event_audience.h).
//
// Lock order: the queue's lock is never held while ChatMutex is taken, so
// QueueUiEvent may be called under any lock, ChatMutex included.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "chat/chat_line.h"
#include "chat/event_audience.h"

class ChatClient;

inline constexpr std::size_t kUiEventQueueCapacity = 8192;
inline constexpr int kUiBroadcastPeriodMs = 50;

// The WebSocket path of the event stream: a connection opened there joins
// no channel and says nothing; it only receives the UI events and task
// steps, after a first {"type":"hello",...} message that names the
// resident (version, port, data root, process id).
inline constexpr const char* kUiEventStreamPath = "/ui/events";

// A watcher receives the events whose audience holds pages from the moment
// it is added until it is removed. Caller holds ChatMutex.
void AddUiWatcher(ChatClient& client);
void RemoveUiWatcher(ChatClient& client);

// Calls visit for every joined client (ForEachJoinedClient), then every
// watcher: the candidates for UI events and task steps, each of which then
// passes the event's audience (ChatClient::Push). Caller holds ChatMutex.
void ForEachUiRecipient(const std::function<void(ChatClient&)>& visit);

// Whether any watcher is there, and one frame of the event pushed to each
// of them (and to nobody else). Caller holds ChatMutex.
bool HasUiWatchers();
void PushToUiWatchers(Event event, const ChatLine& frame);

// Appends one complete text frame of the event; when kUiEventQueueCapacity
// frames wait already, the new frame is dropped.
void QueueUiEvent(Event event, std::string frame);

// One pass of the broadcaster: takes the queue and pushes its frames. Does
// not touch ChatMutex when the queue is empty. Returns the frames taken.
std::size_t BroadcastUiEvents();

// The broadcaster's thread body, forever: asleep until an event is queued,
// then one pass kUiBroadcastPeriodMs later for it and whatever joined it.
[[noreturn]] void UiBroadcastThread();
