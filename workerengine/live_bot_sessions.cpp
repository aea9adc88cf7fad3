#include "workerengine/live_bot_sessions.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

struct Session {
  std::string text;
  bool done = false;
  bool error = false;
};

// What one Submit call has streamed before its id was known.
struct Submission {
  bool submitting = true;
  std::vector<std::uint64_t> seen;
};

// Never destroyed: a release thread may outlive static destruction.
struct Table {
  std::mutex lock;
  std::unordered_map<std::uint64_t, Session> sessions;
  std::unordered_set<std::uint64_t> open;
  int releasing = 0;  // release threads running
  std::condition_variable released;
};

Table& Sessions() {
  static Table* table = new Table;
  return *table;
}

// Under the session lock.
void Apply(Table& table, std::uint64_t session, const mrw::Packet* packet, bool last) {
  if (packet != nullptr && packet->kind == mrw::kPacketText && packet->text != nullptr) {
    Session& entry = table.sessions[session];
    entry.text += packet->text;
    if (last) entry.done = true;
  } else if (packet != nullptr && packet->kind == mrw::kPacketError) {
    Session& entry = table.sessions[session];
    entry.done = entry.error = true;
  } else if (last) {
    table.sessions[session].done = true;
  }
}

}  // namespace

std::uint64_t RequestLiveBot(LiveBot* bot, const char* sessionName, const char* prompt) {
  if (bot == nullptr) return 0;
  Table& table = Sessions();
  const mrw::Packet request{mrw::kPacketText, prompt != nullptr ? prompt : ""};
  auto submission = std::make_shared<Submission>();
  LiveBotStream stream = [submission](std::uint64_t session, const mrw::Packet* packet, bool last) {
    Table& t = Sessions();
    std::lock_guard<std::mutex> hold(t.lock);
    if (t.open.count(session) != 0) {
      Apply(t, session, packet, last);
    } else if (submission->submitting) {
      // Streamed from inside Submit: kept until Submit names the id.
      submission->seen.push_back(session);
      Apply(t, session, packet, last);
    }
  };
  const std::uint64_t session = bot->Submit(sessionName != nullptr ? sessionName : "mrn", "", request, stream);
  std::lock_guard<std::mutex> hold(table.lock);
  submission->submitting = false;
  for (std::uint64_t seen : submission->seen)
    if (seen != session && table.open.count(seen) == 0) table.sessions.erase(seen);
  if (session != 0) table.open.insert(session);
  return session;
}

void CollectLiveBotPacket(std::uint64_t session, const mrw::Packet* packet, bool last) {
  Table& table = Sessions();
  std::lock_guard<std::mutex> hold(table.lock);
  if (table.open.count(session) != 0) Apply(table, session, packet, last);
}

void StoreLiveBotResult(std::uint64_t session, const char* text, bool done, bool error) {
  Table& table = Sessions();
  std::lock_guard<std::mutex> hold(table.lock);
  if (table.open.count(session) == 0) return;
  Session& entry = table.sessions[session];
  if (text != nullptr) entry.text += text;
  if (error) entry.error = true;
  if (done) entry.done = true;
}

int PollLiveBotSession(std::uint64_t session, std::string* text) {
  Table& table = Sessions();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.sessions.find(session);
  if (found == table.sessions.end() || !found->second.done) return 0;
  if (found->second.error || found->second.text.empty()) return -1;
  if (text != nullptr) *text = found->second.text;
  return 1;
}

void EndLiveBotSession(LiveBot* bot, std::uint64_t session) {
  Table& table = Sessions();
  {
    std::lock_guard<std::mutex> hold(table.lock);
    table.open.erase(session);
    if (bot == nullptr) {
      table.sessions.erase(session);
      return;
    }
    ++table.releasing;
  }
  bot->Retain();
  auto release = [bot, session] {
    bot->Release(session);
    bot->Drop();
    Table& t = Sessions();
    std::lock_guard<std::mutex> hold(t.lock);
    t.sessions.erase(session);
    if (--t.releasing == 0) t.released.notify_all();
  };
  try {
    std::thread(release).detach();
  } catch (const std::system_error&) {
    release();  // no thread to be had: release here
  }
}

void DrainLiveBotSessions() {
  Table& table = Sessions();
  std::unique_lock<std::mutex> hold(table.lock);
  table.released.wait(hold, [&] { return table.releasing == 0; });
}
