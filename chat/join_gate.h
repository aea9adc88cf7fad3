// Password guesses from outside this machine are slow and seen. Every join
// of an outside peer takes a turn from its address's gate before its
// password is compared:
// - an address with no recent wrong password goes at once;
// - after a wrong one, that address's next check waits 1/4 s, doubling per
//   further failure up to the longest wait (chat.joinfaildelay); turns are
//   handed out one after another, so parallel connections from one address
//   queue instead of guessing side by side;
// - an attempt whose turn lies further ahead than the longest wait is
//   refused unread: nothing is compared, its connection closes;
// - a right password clears the address; failures are forgotten after a
//   quiet quarter of an hour.
// Loopback peers of this account never come here (they give no password),
// so no guesser elsewhere can lock out the person at this machine.
//
// Every wrong password is one line of the resident's log (standard error)
// with the address, never the password; attempts refused unread are
// counted into the address's next such line, so a flood cannot grow the log
// faster than the gate lets guesses through.
//
// The wait happens on the joining connection's own thread with no lock
// held: a sleeping guesser holds up only its own connection, and the
// server's connection slots per outside address bound how many of those
// there are. mutex_ guards entries_, is innermost and is held for map work
// only.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

class JoinGate {
 public:
  using Clock = std::chrono::steady_clock;

  // The first wait after a wrong password; each further failure doubles it.
  static constexpr std::chrono::milliseconds kFirstDelay{250};
  // Failures are forgotten after this long without one.
  static constexpr std::chrono::minutes kForgetAfter{15};
  // Addresses remembered at most; past it the one quiet longest goes.
  static constexpr std::size_t kMostTracked = 4096;

  struct Turn {
    bool granted = false;  // false: refused unread (the turn lies too far ahead)
    Clock::time_point at;  // when granted: the attempt may be checked from then on
  };

  // Reserves the address's next turn: at once for an address without
  // failures, else the earliest free one, which the next attempt then waits
  // the address's current delay behind.
  Turn Take(const std::string& address, Clock::time_point now, Clock::duration longest);
  // A wrong password from the address; returns the line for the log (no
  // newline).
  std::string Refused(const std::string& address, Clock::time_point now, Clock::duration longest);
  // A right password from the address: it starts afresh.
  void Accepted(const std::string& address);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point nextAt;       // the earliest free turn
    Clock::time_point lastFailure;
    long unread = 0;                // attempts refused unread since the last log line
  };
  // The address's entry, made (and a quiet one dropped when full) on
  // demand; one quiet for kForgetAfter starts afresh. Requires mutex_.
  Entry& EntryFor(const std::string& address, Clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // only addresses with failures
};

// The resident's one gate, for the WebSocket chat's joins.
JoinGate& ChatJoinGate();
