#include "terminal/terminal_sessions.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/pseudo_terminal.h"
#include "support/json.h"
#include "support/utf8.h"

namespace {

// A hung-up session gets this long to end before SIGTERM, and as long again
// before SIGKILL.
constexpr int kHangUpGraceMs = 500;
// The reaper gives the program's last output this long to arrive before it
// hangs up the rest of the session.
constexpr int kAfterEndMs = 60;
// Once hung up, the reader stops after this long without output even when a
// process outside the session still holds the pty open, and at the latest
// after kDrainAfterHangUpMs even when such a process keeps writing.
constexpr int kReadPollMs = 100;
constexpr int kIdlePollsAfterHangUp = 3;
constexpr int kDrainAfterHangUpMs = 2000;

struct TermSession {
  // Set before registration, never changed.
  std::string id;
  std::string command;
  std::string marker;  // the environment entry every process of the session carries
  unsigned long long start = 0;  // the first process's start (clock ticks since boot)
  int pid = -1;
  int master = -1;  // the reader's alone

  // Held for the whole of one send, so the bytes of two sends never mix
  // when a long one has to wait for the program to read. Taken before
  // lock, never while lock is held.
  std::mutex writing;

  std::mutex lock;  // guards everything below except the atomics
  int input = -1;   // duplicate of the master for writes and resizes; -1 once released
  std::string output;
  std::uint64_t dropped = 0;  // bytes cut from the front of output so far
  std::int16_t cols = 120;
  std::int16_t rows = 30;
  std::string sharedBot;  // receives the output through the sink; "" none
  bool exitKnown = false;
  // Set before the first process is reaped: from then on its pid may name
  // another process, so no hang-up may name it.
  bool reaping = false;
  bool reaped = false;
  int hangingUp = 0;  // hang-ups under way: the first process is reaped only after them
  std::condition_variable changed;  // exitKnown, reaped, alive, hangingUp

  std::atomic<bool> alive{true};
  std::atomic<bool> hungUp{false};
  std::atomic<std::uint32_t> exitCode{0};
};

using Session = std::shared_ptr<TermSession>;

// Never destroyed: reader and reaper threads may outlive main.
struct Registry {
  std::mutex lock;  // guards both below
  std::map<std::string, Session> sessions;
  bool ending = false;  // set by EndAllTerminals: no session is registered after it
};
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::atomic<std::uint32_t> gTerminalIdCounter{0};
std::atomic<TerminalOutputSink> gOutputSink{nullptr};
std::atomic<TerminalLifeSink> gLifeSink{nullptr};

// Tells the life sink: outside every lock, but for "open" (see the header).
void TellLife(const TermSession& session, const char* state) {
  TerminalLifeSink sink = gLifeSink.load();
  if (sink != nullptr) sink(session.id, session.command, state);
}

// Hands a chunk to the sharing sink, outside every lock.
void ShareChunk(const std::string& bot, const std::string& id, const std::string& chunk) {
  TerminalOutputSink sink = gOutputSink.load();
  if (sink != nullptr && !bot.empty() && !chunk.empty()) sink(bot, id, chunk);
}

Session Find(const std::string& id) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto found = registry.sessions.find(id);
  return found == registry.sessions.end() ? nullptr : found->second;
}

// The bytes at the end of text that start a UTF-8 character not yet
// complete: they wait for the next chunk, so a character is never split
// between two reads.
std::size_t IncompleteTail(const std::string& text) {
  std::size_t back = 0;
  while (back < 3 && back < text.size()) {
    unsigned char byte = static_cast<unsigned char>(text[text.size() - 1 - back]);
    if ((byte & 0xC0) == 0x80) {
      ++back;
      continue;
    }
    std::size_t need = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
    return need > back + 1 ? back + 1 : 0;
  }
  return 0;
}

// Appends under the session's lock, cutting the front past the limit at a
// character boundary.
void AppendOutput(TermSession& session, const std::string& chunk, bool mayCut) {
  session.output += chunk;
  if (!mayCut || session.output.size() <= kKeepMax) return;
  std::size_t cut = session.output.size() - kKeepAfterCut;
  for (int i = 0; i < 3 && cut < session.output.size() && (session.output[cut] & 0xC0) == 0x80; ++i) ++cut;
  session.output.erase(0, cut);
  session.dropped += cut;
}

// The start of a hang-up: the input is taken away and the session counted
// as being hung up. False when the first process is being reaped or was:
// every hang-up of the session is over then, and its pid may already be
// another process's (or another group's), which must not be signalled.
bool BeginHangUp(TermSession& session) {
  int input;
  bool wanted;
  {
    std::lock_guard<std::mutex> hold(session.lock);
    input = session.input;
    session.input = -1;
    session.hungUp = true;
    wanted = !session.reaping;
    if (wanted) ++session.hangingUp;
  }
  platform::CloseDescriptor(input);
  return wanted;
}

void EndHangUp(TermSession& session) {
  {
    std::lock_guard<std::mutex> hold(session.lock);
    --session.hangingUp;
  }
  session.changed.notify_all();
}

// Hangs up the whole session once its input is taken away; a second call
// waits for nothing more than the first left.
void ReleaseSession(TermSession& session) {
  if (!BeginHangUp(session)) return;
  platform::HangUpSession(session.pid, session.marker, kHangUpGraceMs, session.start);
  EndHangUp(session);
}

void OutputReader(Session session) {
  std::string pending;
  char buffer[kTerminalChunk];
  int idle = 0;
  std::optional<std::chrono::steady_clock::time_point> drainUntil;
  for (;;) {
    if (drainUntil && std::chrono::steady_clock::now() >= *drainUntil) break;
    long n = platform::ReadPty(session->master, buffer, sizeof buffer, kReadPollMs);
    if (n < 0) break;
    if (session->hungUp && !drainUntil)
      drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainAfterHangUpMs);
    if (n == 0) {
      if (session->hungUp && ++idle >= kIdlePollsAfterHangUp) break;
      continue;
    }
    idle = 0;
    std::string chunk = pending;
    chunk.append(buffer, static_cast<std::size_t>(n));
    std::size_t tail = IncompleteTail(chunk);
    pending = chunk.substr(chunk.size() - tail);
    chunk.resize(chunk.size() - tail);
    std::string bot;
    {
      std::lock_guard<std::mutex> hold(session->lock);
      AppendOutput(*session, chunk, true);
      bot = session->sharedBot;
    }
    ShareChunk(bot, session->id, chunk);
  }
  std::string ending;
  std::string bot;
  {
    // The end marker carries the exit status, which the reaper stores as
    // soon as the program has ended.
    std::unique_lock<std::mutex> hold(session->lock);
    session->changed.wait(hold, [&] { return session->exitKnown; });
    AppendOutput(*session, pending, true);
    ending = pending + "\n[session ended, exit " + std::to_string(session->exitCode.load()) + "]\n";
    AppendOutput(*session, ending.substr(pending.size()), false);
    session->alive = false;
    bot = session->sharedBot;
  }
  session->changed.notify_all();
  ShareChunk(bot, session->id, ending);
  TellLife(*session, "ended");
  platform::CloseDescriptor(session->master);
}

void Reaper(Session session) {
  std::uint32_t code = platform::WaitForChildEnd(session->pid);
  {
    std::lock_guard<std::mutex> hold(session->lock);
    session->exitCode = code;
    session->exitKnown = true;
  }
  session->changed.notify_all();
  if (!session->hungUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kAfterEndMs));
    // Nothing the program started may outlive it, background jobs included.
    ReleaseSession(*session);
  }
  // A close hangs up from its own thread: the first process is reaped once
  // every hang-up is over, so its pid names this session until then (and
  // a closed session is reaped without a second hang-up or a wait).
  std::unique_lock<std::mutex> hold(session->lock);
  session->changed.wait(hold, [&] { return session->hangingUp == 0; });
  session->reaping = true;
  hold.unlock();
  platform::ReapChild(session->pid);
  hold.lock();
  session->reaped = true;
  session->changed.notify_all();
  session->changed.wait(hold, [&] { return !session->alive.load(); });
  hold.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(kEndedGraceMs));
  Registry& registry = TheRegistry();
  bool dropped = false;
  {
    std::lock_guard<std::mutex> hold2(registry.lock);
    auto found = registry.sessions.find(session->id);
    dropped = found != registry.sessions.end() && found->second == session;
    if (dropped) registry.sessions.erase(found);
  }
  if (dropped) TellLife(*session, "gone");
}

// A duplicate of the input descriptor of a running session, -1 otherwise.
int InputOf(TermSession& session) {
  if (!session.alive) return -1;
  std::lock_guard<std::mutex> hold(session.lock);
  return session.input < 0 ? -1 : platform::DuplicateDescriptor(session.input);
}

bool WriteToSession(const std::string& id, const std::string& bytes) {
  Session session = Find(id);
  if (!session) return false;
  std::lock_guard<std::mutex> one(session->writing);
  int input = InputOf(*session);
  if (input < 0) return false;
  // A program that does not read its input holds the write up, but only
  // while its session runs.
  bool written = platform::WritePty(input, bytes, [&session] { return session->alive && !session->hungUp; });
  platform::CloseDescriptor(input);
  return written;
}

}  // namespace

std::int16_t ClampColumns(std::int16_t cols) { return std::clamp<std::int16_t>(cols, 8, 1000); }
std::int16_t ClampRows(std::int16_t rows) { return std::clamp<std::int16_t>(rows, 4, 1000); }

std::string SessionFolderProblem(const std::string& folder) {
  if (folder.empty()) return std::string();
  // A relative folder would be read against the resident's own folder, one
  // the caller never named.
  if (folder[0] != '/') return "the folder " + folder + " is not an absolute path";
  const platform::FileKind kind = platform::Stat(folder).kind;
  if (kind == platform::FileKind::Dir) return std::string();
  return "the folder " + folder + (kind == platform::FileKind::None ? " no longer exists" : " is not a folder");
}

std::string OpenTerminal(const std::string& commandLine, std::int16_t cols, std::int16_t rows,
                         const std::string& folder) {
  auto session = std::make_shared<TermSession>();
  session->command = commandLine.empty() ? platform::UserShell() : commandLine;
  session->cols = ClampColumns(cols);
  session->rows = ClampRows(rows);
  platform::PtyChild child = platform::StartInPty(commandLine, static_cast<std::uint16_t>(session->cols),
                                                  static_cast<std::uint16_t>(session->rows), folder);
  if (child.pid < 0) return std::string();
  session->pid = child.pid;
  session->master = child.master;
  session->marker = child.marker;
  session->start = child.start;
  session->input = platform::DuplicateDescriptor(child.master);
  bool refused;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    refused = registry.ending;
    if (!refused) {
      // Formatted into a buffer: "t" + std::to_string(…) trips a false
      // -Wrestrict in g++ 12.
      char id[32];
      std::snprintf(id, sizeof id, "t%llu", static_cast<unsigned long long>(++gTerminalIdCounter));
      session->id = id;
      registry.sessions[session->id] = session;
      // Told before the lock goes: a close on another thread, which finds
      // the session only now, is told after it.
      TellLife(*session, "open");
    }
  }
  if (refused) {
    // The resident stops: the sessions it ends were listed already, so this
    // one ends here, before the stop can finish without it.
    ReleaseSession(*session);
    platform::ReapChild(session->pid);
    platform::CloseDescriptor(session->master);
    return std::string();
  }
  std::thread(OutputReader, session).detach();
  std::thread(Reaper, session).detach();
  return session->id;
}

bool ReadTerminal(const std::string& id, std::uint64_t since, TerminalRead& read) {
  Session session = Find(id);
  if (!session) return false;
  std::lock_guard<std::mutex> hold(session->lock);
  read.length = session->dropped + session->output.size();
  std::uint64_t from = std::max(since, session->dropped);
  read.data = from < read.length ? session->output.substr(static_cast<std::size_t>(from - session->dropped))
                                 : std::string();
  read.alive = session->alive;
  return true;
}

bool SendTerminalLine(const std::string& id, const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return WriteToSession(id, line + "\r");
}

bool SendTerminalRaw(const std::string& id, const std::string& bytes) {
  if (bytes.empty()) {
    Session session = Find(id);
    return session && session->alive;
  }
  return WriteToSession(id, bytes);
}

bool ResizeTerminal(const std::string& id, std::int16_t cols, std::int16_t rows) {
  Session session = Find(id);
  if (!session || !session->alive) return false;
  std::lock_guard<std::mutex> hold(session->lock);
  if (session->input < 0) return false;
  session->cols = ClampColumns(cols);
  session->rows = ClampRows(rows);
  return platform::ResizePty(session->input, static_cast<std::uint16_t>(session->cols),
                             static_cast<std::uint16_t>(session->rows));
}

void CloseTerminal(const std::string& id) {
  Session session;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    auto found = registry.sessions.find(id);
    if (found == registry.sessions.end()) return;
    session = found->second;
    registry.sessions.erase(found);
  }
  TellLife(*session, "gone");
  ReleaseSession(*session);
}

std::string ListTerminalsJson() {
  std::string json = "{\"ok\":true,\"sessions\":[";
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  bool first = true;
  for (const auto& [id, session] : registry.sessions) {
    if (!first) json += ",";
    first = false;
    json += "{\"id\":\"" + id + "\",\"cmd\":\"" + JsonEscape(ToValidUtf8(session->command)) +
            "\",\"alive\":" + (session->alive ? "true" : "false") + "}";
  }
  return json + "]}";
}

void EndAllTerminals(int waitMs) {
  std::vector<Session> sessions;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    for (auto& entry : registry.sessions) sessions.push_back(entry.second);
    registry.sessions.clear();
    registry.ending = true;
  }
  // One hang-up for all: a pass over /proc serves every session.
  std::vector<int> ids;
  std::vector<Session> hungUp;
  for (Session& session : sessions) {
    if (!BeginHangUp(*session)) continue;
    ids.push_back(session->pid);
    hungUp.push_back(session);
  }
  platform::HangUpSessions(ids, kHangUpGraceMs);
  for (Session& session : hungUp) EndHangUp(*session);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (Session& session : sessions) {
    std::unique_lock<std::mutex> hold(session->lock);
    session->changed.wait_until(hold, deadline, [&] { return session->reaped; });
  }
}

void InstallTerminalOutputSink(TerminalOutputSink sink) { gOutputSink = sink; }

void InstallTerminalLifeSink(TerminalLifeSink sink) { gLifeSink = sink; }

bool SetTerminalSharedBot(const std::string& id, const std::string& bot, std::size_t tail, std::string& recent) {
  Session session = Find(id);
  if (!session) return false;
  std::lock_guard<std::mutex> hold(session->lock);
  session->sharedBot = bot;
  std::size_t from = session->output.size() > tail ? session->output.size() - tail : 0;
  // Start on a character boundary: the copy goes out as JSON text.
  for (int i = 0; i < 3 && from < session->output.size() && (session->output[from] & 0xC0) == 0x80; ++i) ++from;
  recent = session->output.substr(from);
  return true;
}

bool TerminalSharedBot(const std::string& id, std::string& bot) {
  Session session = Find(id);
  if (!session) return false;
  std::lock_guard<std::mutex> hold(session->lock);
  bot = session->sharedBot;
  return true;
}
