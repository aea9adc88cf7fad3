// The generic node tick: drain the mailbox, age the timers, tick the
// children. Runs under ChatMutex on the node tick thread and allocates
// nothing.
#include <atomic>
#include <cstdlib>

#include "nodes/node.h"

namespace {

std::atomic<WorkerEngineStepFn> gWorkerEngineStep{nullptr};

// Ages one list of timers by dt. An expiry only counts `repeat` down; a
// timer whose last expiry came is unlinked and freed. One tick may count
// several expiries of a short period.
void AgeTimers(Node* node, float dt) {
  NodeTimer** link = &node->timers;
  while (*link != nullptr) {
    NodeTimer* timer = *link;
    timer->remaining -= dt;
    bool removed = false;
    while (!(timer->remaining > 0.0f)) {
      if (timer->repeat != -1) {
        --timer->repeat;
        if (timer->repeat <= 0) {
          *link = timer->next;
          std::free(timer);
          removed = true;
          break;
        }
      }
      if (!(timer->period > 0.0f)) {
        timer->remaining = 0.0f;  // expires again on the next tick
        break;
      }
      float before = timer->remaining;
      timer->remaining += timer->period;
      // A period that cannot move the time on (a NaN, or too small for the
      // float) would spin here for ever: count this expiry and go on.
      if (!(timer->remaining > before)) timer->remaining = timer->period;
    }
    if (!removed) link = &timer->next;
  }
}

}  // namespace

void NodeTick(Node* node, float dt) {
  if (node == nullptr) return;
  NodeMessage* (*pop)(Node*) = node->ops != nullptr && node->ops->pop != nullptr ? node->ops->pop : NodePop;
  while (NodeMessage* message = pop(node)) {
    if (node->ops != nullptr && node->ops->handle != nullptr) node->ops->handle(node, message);
    std::free(message);
  }
  AgeTimers(node, dt);
  for (std::int32_t i = 0; i < node->childCount; ++i) {
    Node* child = node->children[i];
    if (child != nullptr && child->ops != nullptr && child->ops->tick != nullptr) child->ops->tick(child, dt);
  }
}

void BotNodeTick(Node* node, float dt) { NodeTick(node, dt); }

void MarrownodeTick(Node* node, float dt) {
  if (WorkerEngineStepFn step = gWorkerEngineStep.load()) step(node);
  NodeTick(node, dt);
}

void InstallWorkerEngineStep(WorkerEngineStepFn step) { gWorkerEngineStep.store(step); }
