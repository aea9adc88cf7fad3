#include "server/ui_events.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "chat/channels.h"
#include "chat/chat_client.h"
#include "chat/chat_mutex.h"

namespace {

// Never destroyed: producers may fire while the process ends.
struct UiEventQueue {
  std::mutex mutex;
  std::vector<std::string> frames;  // guarded by mutex
};

UiEventQueue& Queue() {
  static auto* queue = new UiEventQueue;
  return *queue;
}

}  // namespace

void QueueUiEvent(std::string frame) {
  UiEventQueue& queue = Queue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.frames.size() < kUiEventQueueCapacity) queue.frames.push_back(std::move(frame));
}

std::size_t BroadcastUiEvents() {
  std::vector<std::string> batch;
  {
    UiEventQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    batch.swap(queue.frames);
  }
  if (batch.empty()) return 0;
  std::lock_guard<std::mutex> lock(ChatMutex);
  for (const std::string& frame : batch) ForEachJoinedClient([&](ChatClient& client) { client.Push(frame); });
  return batch.size();
}

void UiBroadcastThread() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kUiBroadcastPeriodMs));
    BroadcastUiEvents();
  }
}
