// mw remotebot: a terminal as a live bot of the resident's chat. The client
// opens a WebSocket to 127.0.0.1 at the port, registers under a bot name,
// waits for the resident's "joined", then sends what the user types as chat
// lines (">" lines run as the bot's commands), direct messages or ".who" and
// prints what the chat pushes, until ".quit" or the end of input, when it
// closes with status 1000 (the resident then drops the bot's node).
//
// Threads: the main thread (handshake, input, frames it sends) and one
// receiver (frames in, pongs out, rendering). Frames of the two go out
// whole under one send lock. Standard output is written only under the
// session's output lock; the roster text under its own lock, always taken
// before the output lock.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

// argv[1] is "remotebot"; then "--port N" (default 9999), "--channel C"
// (accepted and unused: every registered bot lands in "general"), the bot
// name (the first word not starting with "-"; default "remotebot-" and the
// computer's name, else the process id). Other "-" words are ignored. The
// exit code: 1 when connecting, upgrading or registering fails (the reason
// on standard error), else 0.
int RemoteBotMain(int argc, char** argv);

// The pushed messages of the chat, as the client shows them. Every printed
// line goes through the sink (a message of several lines gives several
// calls), made safe for a terminal first.
class RemoteBotRenderer {
 public:
  explicit RemoteBotRenderer(std::function<void(const std::string&)> printLine) : print_(std::move(printLine)) {}

  // Acts on one JSON message: "joined" records the confirmed name (read
  // JoinedName once Joined is true), "roster" replaces the roster text,
  // "error" prints "! " + its error, "msg" prints by kind; others are
  // ignored.
  void Render(const std::string& message);

  bool Joined() const { return joined_.load(); }
  std::string JoinedName() const { return joinedName_; }  // after Joined() only
  // "roster: a, b" or "roster: (none)", printed under the roster lock.
  void PrintRoster();

 private:
  void Print(const std::string& text);

  std::function<void(const std::string&)> print_;
  std::string joinedName_;  // written once before joined_ is set
  std::atomic<bool> joined_{false};
  std::mutex rosterMutex_;  // before the sink's own lock, never after
  std::string rosterText_;  // guarded by rosterMutex_
};

// The string value of the first "key" in the text (nested objects and
// string values included), escapes decoded with surrogate pairs joined;
// false when the key is missing or its value is not a string.
bool JsonStringField(const std::string& text, const std::string& key, std::string& value);

// What one typed line sends: the frame's payload, or empty when the line
// sends nothing (an empty line, or ".dm" without a text, with *usage set).
std::string RemoteBotPayload(const std::string& line, bool* usage);
