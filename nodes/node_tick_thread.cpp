#include "nodes/node_tick_thread.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "nodes/node.h"
#include "nodes/node_list.h"
#include "support/chat_mutex.h"
#include "support/time.h"

namespace {

std::atomic<AfterNodeTickFn> AfterTick{nullptr};

}  // namespace

void InstallAfterNodeTick(AfterNodeTickFn after) { AfterTick.store(after); }

void NodeTickPass(std::int64_t nowMs) {
  for (Node* node : NodeList) {
    if (node == nullptr || node->ops == nullptr || node->ops->tick == nullptr) continue;
    node->ops->tick(node, kNodeTickDt);
    if (IsBotOrRemoteBot(node)) static_cast<BotNode*>(node)->lastTick = nowMs;
  }
}

void NodeTickThread() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kNodeTickPeriodMs));
    {
      std::lock_guard<std::mutex> lock(ChatMutex);
      NodeTickPass(NowEpochMs());
    }
    if (AfterNodeTickFn after = AfterTick.load()) after();
  }
}

void StartNodeTickThread() { std::thread(NodeTickThread).detach(); }
