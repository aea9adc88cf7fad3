// One cancellation per line. A door makes a CancelToken for each line it
// runs and raises it once the line's caller has gone: its connection
// closed, the standard input and output of an `mw mcp` session ended or the
// session was signalled, a protocol message that cancels the request
// (MCP notifications/cancelled, A2A tasks/cancel). The line carries the
// token on its thread (LineCancelScope) and whatever runs long under it
// asks LineCancelled() between its steps: a line not yet started is not
// run, a shell line's process group is ended, grep stops between files
// (and its walk between folders).
// A raised token is never lowered. Tokens are shared handles: a copy
// raises the same line.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void Raise() const { flag_->store(true); }
  bool Raised() const { return flag_->load(std::memory_order_relaxed); }
  // The flag itself, for code that polls a bare atomic (platform's runs);
  // lives as long as any copy of the token.
  const std::atomic<bool>* Flag() const { return flag_.get(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// The token of the line this thread runs now; a fresh token that nobody
// raises when no door set one.
CancelToken CurrentLineCancel();
// Whether the line this thread runs was cancelled.
bool LineCancelled();

// Puts the token on this thread for the lines run while it lives and puts
// the one before back.
class LineCancelScope {
 public:
  explicit LineCancelScope(const CancelToken& token);
  ~LineCancelScope();
  LineCancelScope(const LineCancelScope&) = delete;
  LineCancelScope& operator=(const LineCancelScope&) = delete;

 private:
  const CancelToken* saved_;
  CancelToken token_;
};

// The lines in flight that a later message may cancel by a key (an MCP
// session's request id, an A2A task id). A key may name several lines
// (two sessions that chose one id): a cancel raises each. Any thread;
// mutex_ guards lines_.
class CancelBook {
 public:
  // Lists the token under the key while the listing lives.
  class Listing {
   public:
    Listing(CancelBook& book, std::string key, const CancelToken& token);
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

   private:
    CancelBook& book_;
    std::multimap<std::string, CancelToken>::iterator at_;
  };

  // Raises every token listed under the key; how many there were.
  std::size_t Cancel(const std::string& key);

 private:
  std::mutex mutex_;
  std::multimap<std::string, CancelToken> lines_;
};
