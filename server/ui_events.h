// Store and worker events on their way to the open pages. Producers run on
// any thread, often under a store's lock, so they only drop a ready frame
// into the queue under the queue's own lock; one broadcaster thread takes
// the whole queue every 50 ms and pushes each frame, under ChatMutex, to
// every joined WebSocket client (the channels' members) in queue order.
//
// Lock order: the queue's lock is never held while ChatMutex is taken, so
// QueueUiEvent may be called under any lock, ChatMutex included.
#pragma once

#include <cstddef>
#include <string>

inline constexpr std::size_t kUiEventQueueCapacity = 8192;
inline constexpr int kUiBroadcastPeriodMs = 50;

// Appends one complete text frame; when kUiEventQueueCapacity frames wait
// already, the new frame is dropped.
void QueueUiEvent(std::string frame);

// One pass of the broadcaster: takes the queue and pushes its frames. Does
// not touch ChatMutex when the queue is empty. Returns the frames taken.
std::size_t BroadcastUiEvents();

// The broadcaster's thread body, forever: asleep until an event is queued,
// then one pass kUiBroadcastPeriodMs later for it and whatever joined it.
[[noreturn]] void UiBroadcastThread();
