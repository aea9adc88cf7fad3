// One node tick pass over 1,000 top-level nodes, each with three children
// and timers: the time the chat waits for ChatMutex on every tick.
// Goal: at most 1 ms per pass.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>

#include "nodes/node.h"
#include "nodes/node_list.h"
#include "nodes/node_tick_thread.h"
#include "support/chat_mutex.h"

namespace {

void AddTimer(Node* node, float period, std::int32_t repeat) {
  auto* timer = static_cast<NodeTimer*>(std::calloc(1, sizeof(NodeTimer)));
  *timer = {period, period, repeat, node->timers};
  node->timers = timer;
}

void BuildTree(int topLevel) {
  for (int i = 0; i < topLevel; ++i) {
    Node* top = i % 2 == 0 ? static_cast<Node*>(NewBotNode(0, 0)) : static_cast<Node*>(NewOrgNode(0, 0));
    AddTimer(top, 1.0f, -1);
    AddTimer(top, 0.05f, -1);  // four expiries per tick
    for (int k = 0; k < 3; ++k) {
      Node* kid = k == 2 ? static_cast<Node*>(NewMarrowNode(0, 0)) : static_cast<Node*>(NewBotNode(0, 0));
      AddTimer(kid, 0.5f, -1);
      NodeAddChild(top, kid);
    }
    NodeList.push_back(top);
  }
}

void BM_NodeTickPass(benchmark::State& state) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  BuildTree(static_cast<int>(state.range(0)));
  std::int64_t now = 0;
  for (auto _ : state) NodeTickPass(++now);
  state.counters["nodes"] = static_cast<double>(state.range(0) * 4);
  for (Node* node : NodeList) FreeNode(node);
  NodeList.clear();
}

}  // namespace

BENCHMARK(BM_NodeTickPass)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
