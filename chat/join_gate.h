// Password guesses from outside this machine are slow, few and seen. Every
// join of an outside peer takes a turn from the gate before its password is
// compared; addresses are counted by their block (platform::AddressBlock:
// an IPv4 address, an IPv6 /64):
// - all outside addresses together get at most `perSecond` turns a second
//   (chat.joinguesses): turns lie that far apart, whatever the number of
//   addresses, and an address slowed by its failures holds a later one
//   without holding up the others;
// - after a wrong password, that address's next turn comes 1/4 s later,
//   doubling per further failure up to the longest wait
//   (chat.joinfaildelay); turns are handed out one after another, so
//   parallel connections from one address queue instead of guessing side
//   by side;
// - an attempt whose turn lies further ahead than the longest wait is
//   refused unread: nothing is compared, its connection closes;
// - a right password clears the address; failures are forgotten after a
//   quiet quarter of an hour.
// The gate remembers at most kMostTracked addresses with failures. It never
// forgets one to make room: past that many, every further address shares
// one entry, so those addresses are slowed together (a right password from
// one of them clears nothing).
// Loopback peers of this account never come here (they give no password),
// so no guesser elsewhere can lock out the person at this machine.
//
// The log (the resident's standard error) gets at most one line a second:
// how many wrong passwords since the last line, from how many addresses
// (the busiest named, never a password), and how many attempts were refused
// unread. A flood cannot grow the log faster than that.
//
// The wait happens on the joining connection's own thread with no lock
// held: a sleeping guesser holds up only its own connection, and the
// server's connection slots per outside address bound how many of those
// there are. mutex_ guards everything below it, is innermost and is held
// for map work only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class JoinGate {
 public:
  using Clock = std::chrono::steady_clock;

  // The first wait after a wrong password; each further failure doubles it.
  static constexpr std::chrono::milliseconds kFirstDelay{250};
  // Failures are forgotten after this long without one.
  static constexpr std::chrono::minutes kForgetAfter{15};
  // Addresses remembered one by one at most; past it they share one entry.
  static constexpr std::size_t kMostTracked = 4096;
  // Summary lines are at least this far apart.
  static constexpr std::chrono::seconds kSummaryEvery{1};
  // Addresses a summary line names, the busiest first.
  static constexpr std::size_t kNamedInSummary = 5;

  struct Turn {
    enum Refusal { kNone, kAddress, kEveryAddress };
    bool granted = false;   // false: refused unread (the turn lies too far ahead)
    Clock::time_point at;   // when granted: the attempt may be checked from then on
    Refusal refusal = kNone;  // when refused: whose turns are too far ahead
  };

  // Reserves a turn for the address: the earliest at or after its own next
  // turn that no other address holds among every address's turns, which
  // lie 1/perSecond apart; its own next turn then moves on by its current
  // delay.
  Turn Take(const std::string& address, Clock::time_point now, Clock::duration longest, int perSecond);
  // A wrong password from the address: its next turns wait longer, and the
  // summary counts it.
  void Refused(const std::string& address, Clock::time_point now, Clock::duration longest);
  // A right password from the address: it starts afresh.
  void Accepted(const std::string& address);

  // The summary line (no newline) of what was counted since the last one,
  // when there is something and kSummaryEvery has passed since the last;
  // the counts start afresh. nullopt otherwise.
  std::optional<std::string> Summary(Clock::time_point now);
  // Writes each summary line with `write` as soon as it is due; never
  // returns (the resident's log thread runs it).
  void WriteSummaries(const std::function<void(const std::string&)>& write);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point nextAt;  // the earliest free turn
    Clock::time_point lastFailure;
  };
  // The address's entry: its own, or the shared one when the table is full;
  // with `make`, one is made for a new address. nullptr for an address
  // without failures when `make` is false. One quiet for kForgetAfter
  // starts afresh. Requires mutex_.
  Entry* EntryFor(const std::string& address, Clock::time_point now, bool make);
  bool SummaryDue(Clock::time_point now) const;

  std::mutex mutex_;
  std::condition_variable counted_;        // something was counted for the summary
  std::map<std::string, Entry> entries_;   // only addresses with failures
  Entry shared_;                           // every address past kMostTracked
  // The turns given to every address together, as multiples of interval_
  // (1/perSecond) of the clock's count: one turn per multiple, none kept
  // once past.
  std::set<Clock::rep> turns_;
  Clock::duration interval_{};
  // Counted since the last summary line.
  std::map<std::string, long> wrongBy_;    // wrong passwords per address (compared ones: few)
  long unread_ = 0;
  std::optional<Clock::time_point> lastLine_;
};

// The resident's one gate, for the WebSocket chat's joins; its summaries go
// to standard error from a thread of their own, started with the first use.
JoinGate& ChatJoinGate();
