// The file transport of bots: a bot that cannot open sockets writes a text
// file into <workspace>/.Marrowin/bots/<bot>/outbox; the poller posts its
// content as that bot through the say router (commands allowed) and deletes
// it. An optional first line "#<channel>" (no blank in it) names the
// channel.
//
// A file is taken only when it is a regular file whose size, modification
// time and inode have not changed for kOutboxSettle (a file still being
// written is left for a later scan); the clock is read at each file's own
// look, not once per scan, since posting the files before it may take a
// while under load. It is taken by renaming it to "<name>.$taking" (a name
// of the longest length loses its end for the suffix) without replacing
// anything (two residents on one workspace never post one file twice), and
// read with O_NOFOLLOW, only while it is still a regular
// file (a FIFO swapped in after the rename must not hold the poller), and
// only its first kOutboxReadLimit bytes: a line is cut far below that
// anyway, and a bot that drops a huge file there must not swell the
// resident by the file's size. Folders whose name is reserved,
// that begin with a dot, or that are links are passed over, and so is an
// outbox that is a link.
//
// The poller holds no lock while it lists, renames, reads and deletes; the
// say router takes ChatMutex for the posting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

inline constexpr std::chrono::milliseconds kOutboxScanPeriod{300};
inline constexpr std::chrono::milliseconds kOutboxSettle{1500};
inline constexpr std::uint64_t kOutboxReadLimit = 1u << 20;

class OutboxScanner {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit OutboxScanner(std::string botsRoot, std::chrono::milliseconds settle = kOutboxSettle,
                         Clock clock = std::chrono::steady_clock::now);

  // One scan of every outbox: posts the files that have settled, in byte
  // order of their names per bot. Returns how many were taken.
  std::size_t Scan();

 private:
  struct Seen {
    std::uint64_t size;
    std::int64_t mtimeNs;
    std::uint64_t inode;
    std::chrono::steady_clock::time_point since;  // unchanged since then (read after the look)
  };
  // Whether the file at the path has kept its stat for the settle time;
  // notes what it saw for the next scan.
  bool Settled(const std::string& path, std::map<std::string, Seen>& next);

  const std::string botsRoot_;
  const std::chrono::milliseconds settle_;
  const Clock clock_;
  std::map<std::string, Seen> seen_;  // by path, from the previous scan
};

// Splits a message file's content into the channel (empty when it names
// none) and the text (trailing CR and LF removed).
void SplitOutboxMessage(const std::string& content, std::string& channel, std::string& text);

// The thread body: a scan every kOutboxScanPeriod, forever.
[[noreturn]] void OutboxPoller();
