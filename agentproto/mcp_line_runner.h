// The lines of an MCP stdio session run side by side, so that one slow line
// (a 25 s chat.read, a long command) never holds the lines behind it, while
// a session that sends a script of commands still sees them run in order.
//
// Lines that may run a command of the workspace (McpLineRunsCommands) take
// one lane, one after another in input order: commands run one at a time
// anyway (the interpreter lock), so the lane holds back only what would
// wait all the same, and a tool call sees what the calls before it did.
// Every other line (initialize, ping, listings, chat.read, errors ...)
// runs at once on a thread of its own. Replies are written whole, one per
// output line, as each line finishes, so they may come out of input order
// (JSON-RPC matches them by id).
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <thread>

// Whether the line may run a command: a batch, or a tools/call (but
// chat.read, which only waits for the chat), resources/list or read,
// prompts/list or get, completion/complete.
bool McpLineRunsCommands(const std::string& line);

class McpLineRunner {
 public:
  // Answers a line; thread-safe, as the lines of a session run at once.
  using Handler = std::string (*)(const std::string& line, void* context);

  // Lines running at once off the lane, and lines waiting on it; the
  // reader waits beyond either.
  static constexpr std::size_t kLinesInFlight = 64;
  static constexpr std::size_t kLaneDepth = 256;

  McpLineRunner(std::FILE* out, Handler handler, void* context);
  // Waits for every line still running or waiting and writes its reply.
  ~McpLineRunner();
  McpLineRunner(const McpLineRunner&) = delete;
  McpLineRunner& operator=(const McpLineRunner&) = delete;

  // Hands a line to the lane or to a thread of its own. Called by the one
  // reader thread.
  void Run(std::string line);
  // Writes a reply, whole, between the replies of lines.
  void Write(const std::string& reply);

 private:
  struct Line {
    std::thread thread;
    bool done = false;  // guarded by mutex_
  };
  void LaneLoop();
  // Joins the threads of finished lines. Requires mutex_ (held by lock).
  void Reap(std::unique_lock<std::mutex>& lock);

  std::FILE* const out_;
  const Handler handler_;
  void* const context_;

  std::mutex writeMutex_;  // one reply at a time on out_

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::list<Line> lines_;     // lines off the lane; only the reader adds and removes
  std::size_t running_ = 0;   // of lines_, those not done
  std::deque<std::string> lane_;
  bool ending_ = false;       // no more lines will come

  std::thread laneThread_;  // last: starts once the state above exists
};
