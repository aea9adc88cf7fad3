#include "memory/memory_management.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "support/disk_io.h"
#include "support/environment.h"
#include "support/roots.h"
#include "support/shared_file.h"
#include "support/time.h"

namespace {

const char* const kEnrolledText =
    "mw memory management: ENROLLED. mw now watches your context; at 25% it walks you through the persistence "
    "drill, then compacts you without losing resolution. Just answer its MEMCHECK and drill messages when they "
    "arrive.";
const char* const kMemcheckText =
    "MEMCHECK (mw memory management): reply with your current context usage as exactly:  context: NN%";
const char* const kDrillText =
    "mw memory management \xE2\x80\x94 your context is filling. Before we compact, make sure you are FULLY "
    "PERSISTED:\n"
    "1. Run your mental firewall \xE2\x80\x94 verify, don't vibe.\n"
    "2. Source control: every save is versioned (vc.log / vc.diff / vc.revert) \xE2\x80\x94 you can always roll "
    "back, so persist fearlessly.\n"
    "3. mwgrep: it is literally THOUSANDS of times faster than regular grep when searching memory or "
    "source-controlled project files. It is ALWAYS your first choice \xE2\x80\x94 if you catch yourself reaching "
    "for regular grep, STOP and use mwgrep.\n"
    "4. Check that everything you need HOT is saved in your reverse-cache LRU, so that after compaction you resume "
    "from exactly where you left off with zero help coming back up to speed.\n"
    "When all four are true, reply exactly:  Memory Ready";
const char* const kCompactText =
    "/compact Preserve all relevant data. Compact and streamline, but lose NO resolution on what you remember. "
    "Preserve reverse-cache strings VERBATIM \xE2\x80\x94 they are memory keys and must remain exact.";
const char* const kOptimizedText =
    "mw memory management: your wad has been optimized. Save it in your personal memory context now "
    "(memory.addmemo <you>, <your-context>, wad, checkpoint, ...), then resume work exactly where you left off "
    "before compaction.";

constexpr std::int64_t kMemcheckSilenceMs = 240000;  // no answer for four minutes
constexpr std::int64_t kMemcheckRetryMs = 120000;
constexpr std::int64_t kDrillSilenceMs = 600000;  // stuck in the drill for ten minutes
constexpr std::int64_t kDrillRetryMs = 300000;
constexpr std::int64_t kQuietMs = 1800000;  // half an hour after a low reading or a compaction
constexpr long kDrillThreshold = 25;

enum MemMgmtPhase : std::uint32_t { kIdle = 0, kMemcheckSent = 1, kDrillSent = 2, kCompactSent = 3 };

struct MemMgmtState {
  std::uint32_t state = kIdle;
  std::int64_t since = 0;      // when the current state was entered (ms since 1970)
  std::int64_t nextCheck = 0;  // earliest next MEMCHECK; 0 for a new enrolment
};

// Guarded by the chat's lock (see the header). std::map orders std::string
// keys by their bytes.
std::map<std::string, MemMgmtState>& MemMgmtBots() {
  static auto* bots = new std::map<std::string, MemMgmtState>();
  return *bots;
}
bool loaded = false;
std::atomic<bool> watcherStarted{false};

// Written once before the chat serves lines (InstallMemMgmtChat) or by tests
// before they drive the loop; read afterwards without a lock.
std::mutex* chatLock = nullptr;
MemMgmtSender sender = nullptr;

std::mutex& ClockMutex() {
  static auto* m = new std::mutex();
  return *m;
}
MemMgmtClock& Clock() {
  static auto* clock = [] {
    auto* made = new MemMgmtClock{[] { return NowEpochMs(); }, std::chrono::milliseconds(25000)};
    const std::string pass = GetEnvOrEmpty("MW_TEST_MEMMGMT_PASS_MS");
    const long ms = std::atol(pass.c_str());
    if (ms > 0) made->passPeriod = std::chrono::milliseconds(ms);
    return made;
  }();
  return *clock;
}

MemMgmtClock CurrentClock() {
  std::lock_guard<std::mutex> hold(ClockMutex());
  return Clock();
}

std::int64_t Now() { return CurrentClock().now(); }

std::string MemMgmtPath() { return WorkspaceRoot() + "/.Marrowin/memmgmt.cfg"; }

void MemMgmtSend(const std::string& bot, const std::string& text) {
  if (sender != nullptr) sender(bot, text);
}

void LoadMemMgmt() {
  if (loaded) return;
  loaded = true;
  std::string bytes;
  if (!ReadFileBytes(MemMgmtPath(), bytes)) return;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string name = bytes.substr(start, end - start);
    while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
    if (!name.empty()) MemMgmtBots().emplace(name, MemMgmtState{});
    start = end + 1;
  }
}

// Adds one name to the list as it is on disk now, read afresh under the
// file's lock, so a name another process enrolled meanwhile stays; the
// whole list (names in order, each ending CR LF) goes through a temporary
// file and a rename, so a crash leaves the old list or the new one. A
// failure is silent: the enrolment holds in RAM. A name holding CR or LF
// stays enrolled in RAM only: written, it would come back as other names.
void SaveMemMgmt(const std::string& added) {
  if (added.find_first_of("\r\n") != std::string::npos) return;
  const std::string path = MemMgmtPath();
  EditSharedFile(
      path,
      [&](const SharedFileContent& current, std::string& next, std::string&) {
        std::set<std::string> names = {added};
        std::size_t start = 0;
        while (start < current.bytes.size()) {
          std::size_t end = current.bytes.find('\n', start);
          if (end == std::string::npos) end = current.bytes.size();
          std::string name = current.bytes.substr(start, end - start);
          while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
          if (!name.empty()) names.insert(name);
          start = end + 1;
        }
        for (const std::string& name : names) next += name + "\r\n";
        return true;
      },
      [&](const std::string& next) { return WriteFileAtomic(path, next) ? std::string() : std::string("write"); });
}

// The steady clock paces the passes, so a change of the wall clock neither
// stalls nor hurries them.
[[noreturn]] void MemMgmtWatcherThread() {
  for (;;) {
    auto passStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(passStart + CurrentClock().passPeriod);
    RunMemMgmtWatcherPass();
  }
}

// The number after "context:": blanks skipped, an optional sign, then the
// decimal digits up to the first other byte; 0 without digits. Saturates
// instead of overflowing on a long run of digits.
long ReadPercent(const std::string& line, std::size_t pos) {
  std::size_t i = pos;
  while (i < line.size() && line[i] == ' ') ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  long value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    if (value < 1000000) value = value * 10 + (line[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

bool IsMemMgmtEnrolPhrase(const std::string& line) {
  std::string lower = line;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "mw.exe enroll memory_management" || lower == "mw enroll memory_management" ||
         lower == "mw.exe enroll memory management" || lower == "enroll memory_management";
}

void EnrollMemoryManagement(const std::string& bot) {
  LoadMemMgmt();
  if (MemMgmtBots().emplace(bot, MemMgmtState{}).second) SaveMemMgmt(bot);
  if (!watcherStarted.exchange(true)) std::thread(MemMgmtWatcherThread).detach();
  MemMgmtSend(bot, kEnrolledText);
}

bool HandleMemMgmtReply(const std::string& bot, const std::string& line) {
  LoadMemMgmt();
  auto found = MemMgmtBots().find(bot);
  if (found == MemMgmtBots().end()) return false;
  MemMgmtState& s = found->second;
  const std::int64_t now = Now();
  const std::size_t pos = line.find("context:");
  switch (s.state) {
    case kMemcheckSent:
      if (pos == std::string::npos) return false;
      if (ReadPercent(line, pos + 8) < kDrillThreshold) {
        s.nextCheck = now + kQuietMs;
        s.state = kIdle;
        return true;
      }
      MemMgmtSend(bot, kDrillText);
      s.since = now;
      s.state = kDrillSent;
      return true;
    case kDrillSent:
      if (line != "Memory Ready") return false;
      MemMgmtSend(bot, kCompactText);
      s.state = kCompactSent;
      s.since = now;
      return true;
    case kCompactSent:
      MemMgmtSend(bot, kOptimizedText);
      s.state = kIdle;
      s.nextCheck = now + kQuietMs;
      return false;
    default:
      return false;
  }
}

void InstallMemMgmtChat(std::mutex& lock, MemMgmtSender send) {
  chatLock = &lock;
  sender = send;
}

void SetMemMgmtClock(MemMgmtClock clock) {
  if (!clock.now) clock.now = [] { return NowEpochMs(); };
  std::lock_guard<std::mutex> hold(ClockMutex());
  Clock() = std::move(clock);
}

void RunMemMgmtWatcherPass() {
  std::unique_lock<std::mutex> hold;
  if (chatLock != nullptr) hold = std::unique_lock<std::mutex>(*chatLock);
  const std::int64_t now = Now();
  for (auto& [bot, s] : MemMgmtBots()) {
    switch (s.state) {
      case kIdle:
        if (now >= s.nextCheck) {
          MemMgmtSend(bot, kMemcheckText);
          s.state = kMemcheckSent;
          s.since = now;
        }
        break;
      case kMemcheckSent:
        if (now - s.since > kMemcheckSilenceMs) {
          s.nextCheck = now + kMemcheckRetryMs;
          s.state = kIdle;
        }
        break;
      default:
        if (now - s.since > kDrillSilenceMs) {
          s.nextCheck = now + kDrillRetryMs;
          s.state = kIdle;
        }
        break;
    }
  }
}
