// The engine of one mw process: the primary store and the Console over it.
// The front end builds it on the local road and on the resident roads, and
// installs once, before any line runs, what each subsystem lends the
// interpreter.
#pragma once

#include <memory>
#include <string>

class Console;
class VcStore;

// Installs at start-up what each subsystem provides to the interpreter
// (verb families, the plain dispatcher, the script engine, the store's
// record count). Call once on the main thread before the engine is built
// and before any other thread runs a line.
void InstallSubsystems();

// One engine per data root: a road that builds an engine and serves no port
// (the local road, mw mcp in its own process, the version-control keeper)
// claims the data root first (vcstore/data_root_claim.h). Another such
// engine is waited for, up to 30 s (commands run side by side take turns).
// A resident's data root is refused (kOwn), or viewed (kOwnOrView): this
// process then follows the resident, loads the stores read-only and every
// write it tries is refused naming the resident; so too, naming why, when
// the data root's lock cannot be had at all. "" when the engine may be
// built; otherwise why not, naming the holder and what to do, and nothing
// may be loaded here. A resident claims for its port itself.
enum class EngineUse { kOwn, kOwnOrView };
std::string ClaimEngineDataRoot(EngineUse use);

// The primary store (author "cli", root "fs" under the data root, loaded
// from disk, its watcher running) and the Console over it. Ownership: the
// engine owns both; the Console must die first, since it refers to the
// store, and the destructor keeps that order.
class Engine {
 public:
  // Builds the store, loads it and starts its watcher (unless `loadStore`
  // is false: a follower of the data root leaves it empty until it takes
  // over, see LoadPrimaryStore), then the Console, whose turn log is opened
  // so that "console" is the current identity. A store that finds nothing
  // on disk is simply empty. Loading claims the data root
  // (ClaimEngineDataRoot, kOwnOrView) when this process never did, and
  // throws std::runtime_error with the reason when it cannot: no second
  // engine writes a data root.
  explicit Engine(bool loadStore = true);
  // Stops every registered store (its watcher joined, its load record
  // written), then destroys the Console (joining its file watches) and the
  // store. No line may be running: on the resident roads
  // the bridge is closed first (see ResidentBridge).
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Console& console() { return *console_; }

  // Loads the primary store and starts its watcher: the first thing a
  // follower does once it owns the data root. Lines must wait meanwhile
  // (the bridge waits for the start-up enrolment). Throws as the
  // constructor does when this process cannot own the data root.
  void LoadPrimaryStore();

 private:
  std::unique_ptr<VcStore> store_;
  std::unique_ptr<Console> console_;
};

// The interpreter bridge of a resident: while open, every door's line runs
// through the console's line router (and a door's own record query through
// the query line router). Close() uninstalls the bridge and then
// waits for every call already inside it, including one still waiting for
// the interpreter lock, so a running line finishes before the engine goes.
// Calls that arrive later are answered with an error instead of touching a
// console that is about to be destroyed.
class ResidentBridge {
 public:
  explicit ResidentBridge(Console& console);
  ~ResidentBridge();  // Close()
  ResidentBridge(const ResidentBridge&) = delete;
  ResidentBridge& operator=(const ResidentBridge&) = delete;

  void Close();

 private:
  struct Gate;
  std::shared_ptr<Gate> gate_;
};
