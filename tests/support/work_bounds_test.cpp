#include "support/work_bounds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/roots.h"
#include "tests/platform/temp_folder.h"

namespace {

// A bound is a whole number from 1 to the ceiling; anything else, a typo
// above all, leaves the bound as it was rather than taking it away.
TEST(WorkBoundsSettings, WholeNumbersInRangeCountAndTheRestKeepTheDefault) {
  testing_files::TempFolder root;
  SetDataRootOverride(root.path());
  std::filesystem::create_directories(DataConfigDir());
  const struct {
    const char* text;
    int workers, tasks;
  } cases[] = {
      {"", kDefaultMaxWorkers, kDefaultMaxNodeTasks},
      {"BOTS.MaxWorkers = 3\nmarrownode.maxtasks=7\n", 3, 7},
      {"bots.maxworkers = 0\nmarrownode.maxtasks = -2\n", kDefaultMaxWorkers, kDefaultMaxNodeTasks},
      {"bots.maxworkers = 4097\nmarrownode.maxtasks = 640000000000\n", kDefaultMaxWorkers, kDefaultMaxNodeTasks},
      {"bots.maxworkers = 4096\nmarrownode.maxtasks = 1\n", 4096, 1},
      {"bots.maxworkers = 5 workers\nmarrownode.maxtasks =\n", kDefaultMaxWorkers, kDefaultMaxNodeTasks},
      {"# bots.maxworkers = 2\n; marrownode.maxtasks = 2\n", kDefaultMaxWorkers, kDefaultMaxNodeTasks},
      {"bots.maxworkers = 2\nbots.maxworkers = 9\nbots.maxworkers = x\n", 9, kDefaultMaxNodeTasks},
  };
  for (const auto& c : cases) {
    std::ofstream(MainConfigPath(), std::ios::trunc) << c.text;
    const WorkBounds bounds = LoadWorkBounds();
    EXPECT_EQ(bounds.maxWorkers, c.workers) << c.text;
    EXPECT_EQ(bounds.maxNodeTasks, c.tasks) << c.text;
  }
  // Seats may be barred from prompting seats at all (0), never unbounded.
  const std::pair<const char*, int> hops[] = {
      {"", kDefaultSeatHops}, {"bots.seathops = 0\n", 0}, {"bots.seathops = 100\n", 100},
      {"bots.seathops = 101\n", kDefaultSeatHops}, {"bots.seathops = -1\n", kDefaultSeatHops},
  };
  for (const auto& [text, seatHops] : hops) {
    std::ofstream(MainConfigPath(), std::ios::trunc) << text;
    EXPECT_EQ(LoadWorkBounds().seatHops, seatHops) << text;
  }
  SetDataRootOverride("");
}

}  // namespace
