#include "support/work_bounds.h"

#include "support/main_settings.h"

WorkBounds LoadWorkBounds() {
  WorkBounds bounds;
  for (const auto& [key, value] : MainSettings()) {
    if (key == "bots.maxworkers") ReadWholeSetting(value, 1, kMostWorkBound, bounds.maxWorkers);
    if (key == "marrownode.maxtasks") ReadWholeSetting(value, 1, kMostWorkBound, bounds.maxNodeTasks);
    if (key == "bots.seathops") ReadWholeSetting(value, 0, kMostSeatHops, bounds.seatHops);
  }
  return bounds;
}
