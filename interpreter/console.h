// The Console: the one interpreter object of a process. The front end builds
// it over the primary store and destroys it just before the process ends;
// every door hands it to the code that runs a line, and every verb family
// receives it as its first argument.
//
// The types it holds for other subsystems (stores, memory contexts, turn
// rings, grep cache entries, emit records) are only declared here. Each is
// held through ConsoleOwned, whose deleter comes from the code that made the
// object, so the console can own and destroy them without their definitions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class VcStore;
class MemoryContext;
struct TurnRing;
struct GrepCacheEntry;
class GrepFileList;
struct PendingEmit;
namespace mrw {
struct qnode;
}

// Ownership of an object whose type the console only declares. Make one with
// MakeConsoleOwned where the type is complete.
template <class T>
using ConsoleOwned = std::unique_ptr<T, void (*)(T*)>;

template <class T>
ConsoleOwned<T> MakeConsoleOwned(T* object) {
  return ConsoleOwned<T>(object, [](T* doomed) { delete doomed; });
}

// A single-file watch as the console sees it. The watch verbs derive their
// entry from it and start `thread`; the console only clears `running` and
// joins `thread` when it is destroyed.
struct WatchEntry {
  virtual ~WatchEntry() = default;
  std::atomic<bool> running{true};
  std::thread thread;
};

class Console {
 public:
  // The primary store is not owned; it must outlive the console.
  explicit Console(VcStore* primaryStore);
  // Stops and joins every single-file watch first (under watchMutex), then
  // releases the callables, and the enrolled stores last of all.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The members below follow the field order of the console: they are
  // destroyed in reverse, which is the order destruction must take.
  //
  // Locking: interpreterLock admits one command line at a time (the line
  // router holds it for a whole line, except while the line waits for
  // something outside the process: interpreter/line_yield.h; the
  // version-control start-up thread holds it while it reads or extends
  // enrolledStores and activeStore).
  // Every member without a note of its own is touched only by code that runs
  // a command line: on the resident under interpreterLock, on the
  // command-line road by the main thread alone.

  bool guided = true;
  VcStore* defaultStore;
  std::vector<ConsoleOwned<VcStore>> enrolledStores;
  VcStore* activeStore = nullptr;  // one of the stores above, or none
  std::unordered_map<std::string, ConsoleOwned<MemoryContext>> memoryContexts;

  bool grepSettingsLoaded = false;
  // Off by default: over trees of small files a repeat search gained little
  // against a first one several times slower and the memory it holds.
  bool grepCacheSearchedFiles = false;
  bool grepTrackEditHistory = true;
  std::unordered_map<std::string, ConsoleOwned<GrepCacheEntry>> grepCache;  // guarded by grepMutex
  std::uint64_t grepCacheBytes = 0;                                        // guarded by grepMutex
  std::mutex grepMutex;
  // The file list of the last search served from stores alone, kept for the
  // next one over the same scope while its stores list the same files
  // (VcStore::filesEpoch). Guarded by grepMutex; a search holds its own
  // reference while it reads.
  std::shared_ptr<const GrepFileList> grepLastList;
  std::vector<std::string> editHistoryRoots;

  std::vector<std::unique_ptr<WatchEntry>> fileWatches;  // guarded by watchMutex
  std::mutex watchMutex;

  std::unordered_map<std::string, ConsoleOwned<TurnRing>> turnRings;
  std::unordered_set<std::string> loggedIdentities;
  std::string currentIdentity = "console";
  std::unordered_map<std::string, std::string> pendingSpawnChoice;
  // When each caller last ran a line; the line router releases the state of
  // callers long unseen (ReleaseIdleCallers). Guarded by interpreterLock.
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> callerLastSeen;
  // Callers with a line waiting for something outside the process, the
  // interpreter let go (interpreter/line_yield.h), and how many lines each:
  // never released as idle. Guarded by interpreterLock.
  std::unordered_map<std::string, unsigned> waitingCallers;

  // Not re-entrant: a thread that holds it must never take it again.
  std::mutex interpreterLock;

  std::vector<ConsoleOwned<PendingEmit>> pendingEmits;
  std::int32_t nextEmitNumber = 1;

  std::function<std::string(const std::string& line)> runLine;
  std::function<std::vector<std::string>(mrw::qnode* tree, const std::vector<std::string>& registers)> queryIds;
  std::function<std::uint64_t()> recordCount;
  std::function<std::vector<std::string>(const std::string& action)> actionBody;

  // How many command runners are active on the running line; a reply
  // becomes a turn only at depth 1.
  std::uint32_t nesting = 0;
  // Tokens a nested runner chose for the outermost runner's turn (grep's hit
  // list inside a plain line); used and cleared when that turn is recorded.
  std::optional<std::vector<std::string>> chosenTurnTokens;
};

// Stores the four callables, each capturing the console, in the order
// runLine, queryIds, recordCount, actionBody.
void InstallConsoleCallbacks(Console& console);

// The console's active store, or its primary store when none is active.
VcStore* ActiveStore(const Console& console);

// One command runner's frame: raises the console's nesting counter and
// lowers it again on every way out.
class NestingFrame {
 public:
  explicit NestingFrame(Console& console) : console_(console) { ++console_.nesting; }
  // Leaving the outermost runner drops tokens no turn took (a line that
  // ended in an exception), so they cannot reach the next line's turn.
  ~NestingFrame() {
    if (--console_.nesting == 0) console_.chosenTurnTokens.reset();
  }
  NestingFrame(const NestingFrame&) = delete;
  NestingFrame& operator=(const NestingFrame&) = delete;

 private:
  Console& console_;
};
