// What an MCP stdio session knows of its requests in flight, so that a line
// ends with its caller: the ids a line's requests carry, the ids a
// notifications/cancelled names, and (for the server transport) each
// running line's token by id (support/line_cancel.h).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/line_cancel.h"

// Ids as JSON text (JsonScalarText: "5" and "\"5\"" differ, as the
// protocol's ids do).
struct McpLineIds {
  std::vector<std::string> requests;   // of the requests the line holds
  std::vector<std::string> cancelled;  // named by its notifications/cancelled
};

// Reads the line (one message or a batch); nothing for a line that is no
// JSON.
McpLineIds ReadMcpLineIds(const std::string& line);

// The lines of one server-transport session in flight. A line is admitted
// with the ids of its requests and gets its token; Cancel raises the token
// of the line with that id, or (when it has not started yet, waiting on the
// lane) marks the id so that the line is not run once it comes. End raises
// every token, and those of lines admitted later. Any thread; mutex_ guards
// everything below it.
class McpStdioSession {
 public:
  // The caller's folder and trust are the ones of the thread that makes
  // the session (the road sets them for the whole process): every line,
  // whatever thread runs it, runs with them.
  explicit McpStdioSession(std::string bot);

  const std::string workerBot;  // the bot the session's lines act for
  const std::string callerFolder;
  const bool trusted;

  CancelToken Admit(const std::vector<std::string>& ids);
  // The line has been answered: its ids are no longer in flight.
  void Release(const std::vector<std::string>& ids, const CancelToken& token);
  void Cancel(const std::string& id);
  void End();
  // Waits at most timeoutMs for every admitted line to be released.
  void WaitIdle(int timeoutMs);

 private:
  // Ids cancelled before their line came, at most this many (the oldest
  // forgotten first): a client names only ids it sent.
  static constexpr std::size_t kEarlyCancels = 1024;

  std::mutex mutex_;
  std::condition_variable released_;
  std::multimap<std::string, CancelToken> running_;
  std::deque<std::string> early_;
  std::size_t admitted_ = 0;
  bool ended_ = false;
};
