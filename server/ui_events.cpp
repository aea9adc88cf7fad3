#include "server/ui_events.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "chat/channels.h"
#include "chat/chat_client.h"
#include "support/chat_mutex.h"

namespace {

struct QueuedFrame {
  Event event;
  std::string bytes;
};

// Never destroyed: producers may fire while the process ends.
struct UiEventQueue {
  std::mutex mutex;
  std::condition_variable queued;   // signalled when frames stops being empty
  std::vector<QueuedFrame> frames;  // guarded by mutex
};

UiEventQueue& Queue() {
  static auto* queue = new UiEventQueue;
  return *queue;
}

// The event stream's clients; guarded by ChatMutex.
std::set<ChatClient*>& Watchers() {
  static auto* watchers = new std::set<ChatClient*>;
  return *watchers;
}

}  // namespace

void AddUiWatcher(ChatClient& client) { Watchers().insert(&client); }

void RemoveUiWatcher(ChatClient& client) { Watchers().erase(&client); }

void ForEachUiRecipient(const std::function<void(ChatClient&)>& visit) {
  ForEachJoinedClient(visit);
  for (ChatClient* client : Watchers()) visit(*client);
}

bool HasUiWatchers() { return !Watchers().empty(); }

void PushToUiWatchers(Event event, const ChatLine& frame) {
  for (ChatClient* client : Watchers()) client->Push(event, frame);
}

void QueueUiEvent(Event event, std::string frame) {
  UiEventQueue& queue = Queue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.frames.size() >= kUiEventQueueCapacity) return;
  queue.frames.push_back(QueuedFrame{event, std::move(frame)});
  if (queue.frames.size() == 1) queue.queued.notify_one();
}

std::size_t BroadcastUiEvents() {
  std::vector<QueuedFrame> batch;
  {
    UiEventQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    batch.swap(queue.frames);
  }
  if (batch.empty()) return 0;
  std::lock_guard<std::mutex> lock(ChatMutex);
  for (QueuedFrame& queued : batch) {
    const ChatLine frame = std::move(queued.bytes);  // one for every recipient
    ForEachUiRecipient([&](ChatClient& client) { client.Push(queued.event, frame); });
  }
  return batch.size();
}

void UiBroadcastThread() {
  UiEventQueue& queue = Queue();
  for (;;) {
    // Asleep while nothing happens: an idle resident costs no wake-ups. The
    // first event opens a period in which its followers join one pass.
    {
      std::unique_lock<std::mutex> lock(queue.mutex);
      queue.queued.wait(lock, [&] { return !queue.frames.empty(); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kUiBroadcastPeriodMs));
    BroadcastUiEvents();
  }
}
