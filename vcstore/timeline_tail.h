// The newest lines of a store's timeline (every history log of its mirror,
// ReadTimeline's answer), kept in RAM so that a view of the latest changes
// does not walk and read the whole mirror each time it is asked.
//
// The tail is built once by the same walk ReadTimeline makes and then kept
// up to date by every append the store makes to its logs (AppendText in
// history.cpp runs its write through Append). It holds the newest
// kCapacity lines in byte order, which is time order, since every line
// begins with its time stamp; a line older than all of them can never
// enter the newest again, because lines only leave the timeline when a
// mirror folder goes aside (MarkStale), and then the tail is built anew.
//
// A build runs without the store's lock, beside appends: each log is read
// under mutex_, which each append also holds across its write, so a log
// is read either before an append or after it, never half-way. What a
// build has not read yet waits in pending_ (by log) and is dropped when
// the walk reads that log, else added at the build's end: every line is
// counted once whatever the order of reads and appends.
//
// Locks: build_ is held for a whole build (one builder at a time; a second
// caller waits and finds the tail built); mutex_ guards everything below
// it and is innermost (taken under the store's lock by appends, never the
// other way).
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TimelineTail {
 public:
  // The most lines the tail keeps: the largest window a view asks for.
  static constexpr std::size_t kCapacity = 1000;

  // Runs write(), which appends `text` (whole lines, each ended by a line
  // feed) to the log of `logFolder`, and notes its lines when it succeeds.
  // A write that fails may have left part of its bytes: the tail is built
  // anew then. Returns what write() returned.
  bool Append(const std::string& logFolder, std::string_view text, const std::function<bool()>& write);

  // Lines left the timeline (a mirror folder went aside): the next ask
  // builds the tail anew.
  void MarkStale();

  // Builds the tail from the logs at and below mirrorBase ("" for none)
  // unless it is built from there already. Safe beside appends and other
  // builders.
  void Build(const std::string& mirrorBase);

  // What a reader hands the tail: the bytes of one log.
  using LogBytes = std::function<void(std::string_view bytes)>;

  // Builds the tail from logs someone else reads (a load reads every one of
  // them anyway): `read` reads the logs at and below mirrorBase as Build's
  // walk finds them, hands each one's bytes to the sink it is given (bytes
  // that stay where they are until BuildFrom returns: the tail copies only
  // the lines it keeps, after `read` returned) and returns whether it read
  // that folder at all. An append made while it
  // runs may or may not be in what it read: then, as when it read nothing,
  // the tail is left unbuilt, and the next Build reads the logs itself.
  void BuildFrom(const std::string& mirrorBase, const std::function<bool(const LogBytes&)>& read);

  // The newest `limit` lines (all when fewer) of the timeline at and below
  // mirrorBase, in ascending byte order. False when the tail is not built
  // from there (a store's mirror moves with the data root and goes with
  // cache mode), or when `limit` is more than it keeps of a timeline longer
  // than that: the caller builds it, or walks the logs itself.
  bool Newest(const std::string& mirrorBase, std::size_t limit, std::vector<std::string>& lines) const;

 private:
  enum class State { kUnbuilt, kBuilding, kBuilt };
  using Lines = std::multiset<std::string, std::less<>>;
  static void Keep(Lines& lines, bool& dropped, std::string_view bytes);
  // Ends a build with mutex_ held: its lines become the tail when nothing
  // made them stale meanwhile (clean), else the tail is left unbuilt.
  void EndBuild(const std::string& mirrorBase, Lines lines, bool dropped, bool clean);

  std::mutex build_;
  mutable std::mutex mutex_;
  State state_ = State::kUnbuilt;
  bool staleWhileBuilding_ = false;
  std::string base_;      // the mirror folder it was built from
  Lines lines_;           // the newest kCapacity lines, when built
  bool dropped_ = false;  // a line older than all of lines_ was left out
  std::unordered_map<std::string, std::string> pending_;  // while building: log path -> text appended to it
};

