#include "interpreter/console.h"

#include "interpreter/line_router.h"
#include "interpreter/script_services.h"
#include "interpreter/store_services.h"

namespace {

// Sets the console's nesting counter to 0 for one replayed line and puts the
// saved value back on every way out, so the replayed line becomes a turn of
// its own and the replaying line's depth is unchanged afterwards.
class NestingReset {
 public:
  explicit NestingReset(Console& console) : console_(console), saved_(console.nesting) { console_.nesting = 0; }
  ~NestingReset() { console_.nesting = saved_; }
  NestingReset(const NestingReset&) = delete;
  NestingReset& operator=(const NestingReset&) = delete;

 private:
  Console& console_;
  std::uint32_t saved_;
};

}  // namespace

Console::Console(VcStore* primaryStore) : defaultStore(primaryStore) { InstallConsoleCallbacks(*this); }

Console::~Console() {
  std::lock_guard<std::mutex> hold(watchMutex);
  for (std::unique_ptr<WatchEntry>& watch : fileWatches) {
    watch->running.store(false);
    if (!watch->thread.joinable()) continue;
    // A thread cannot join itself; should a watch thread ever end the
    // console, it is let go rather than left joinable.
    if (watch->thread.get_id() == std::this_thread::get_id()) {
      watch->thread.detach();
    } else {
      watch->thread.join();
    }
  }
  fileWatches.clear();
}

void InstallConsoleCallbacks(Console& console) {
  // Replay takes no lock: it runs only inside a line that already holds the
  // interpreter lock, or alone on the command-line road.
  console.runLine = [&console](const std::string& line) {
    NestingReset reset(console);
    return RunNamespacedLine(console, line);
  };
  console.queryIds = [&console](mrw::qnode* tree, const std::vector<std::string>& registers) {
    return MatchStoreRecords(console, tree, registers);
  };
  console.recordCount = [&console]() -> std::uint64_t {
    VcStore* store = ActiveStore(console);
    return store != nullptr ? StorePathCount(*store) : 0;
  };
  console.actionBody = [&console](const std::string& action) { return ActionBodyLines(console, action); };
}

VcStore* ActiveStore(const Console& console) {
  return console.activeStore != nullptr ? console.activeStore : console.defaultStore;
}
