#include "server/interim_beat.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kEvery{5};
// How often a live connection is looked at for its caller having left.
constexpr std::chrono::milliseconds kWatchEvery{100};
constexpr const char kInterimAnswer[] = "HTTP/1.1 102 Processing\r\n\r\n";

}  // namespace

// One connection's beat. `sending` guards the socket's interim writes: the
// beat thread holds it while it writes, the owner takes it to end the beat.
struct InterimBeat::Entry {
  const platform::Socket* socket;
  Clock::time_point due;
  std::mutex sending;
  bool interim = false;  // constant: whether interim answers are sent
  bool ended = false;    // guarded by sending; no write after it is set
  CancelToken token;
};

namespace {

// The one thread that writes every live beat's interim answers. Started by
// the first beat and kept for the life of the process (never destroyed, so
// no exit-time destructor races its wait).
class BeatThread {
 public:
  static BeatThread& Get() {
    static BeatThread* const beat = new BeatThread();
    return *beat;
  }

  void Add(const std::shared_ptr<InterimBeat::Entry>& entry) {
    bool wasEmpty;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      wasEmpty = entries_.empty();
      entries_.push_back(entry);
      if (!started_) {
        started_ = true;
        std::thread([this] { Run(); }).detach();
      }
    }
    // A new beat is due no sooner than any beat already listed, so the
    // thread needs waking only from its wait on an empty list.
    if (wasEmpty) wake_.notify_one();
  }

  // Taken out of the list; a write already under way finishes before the
  // owner's own lock of `sending` returns.
  void Remove(const InterimBeat::Entry* entry) {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.remove_if([entry](const std::shared_ptr<InterimBeat::Entry>& e) { return e.get() == entry; });
  }

 private:
  BeatThread() = default;

  void Run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      if (entries_.empty()) {
        wake_.wait(hold);
        continue;
      }
      // Every live entry is looked at each round: for its caller having
      // gone, and for an interim answer that is due.
      std::vector<std::shared_ptr<InterimBeat::Entry>> live(entries_.begin(), entries_.end());
      const Clock::time_point now = Clock::now();
      const Clock::time_point next = now + kWatchEvery;
      std::vector<bool> due(live.size(), false);
      for (std::size_t i = 0; i < live.size(); ++i) {
        if (live[i]->interim && live[i]->due <= now) {
          live[i]->due = now + kEvery;
          due[i] = true;
        }
      }
      // The probes and writes go out without the list's lock: a slow peer
      // never holds up another line's start or end.
      hold.unlock();
      for (std::size_t i = 0; i < live.size(); ++i) {
        InterimBeat::Entry& entry = *live[i];
        std::lock_guard<std::mutex> writing(entry.sending);
        if (entry.ended) continue;
        if (platform::PeerHasClosed(*entry.socket) ||
            (due[i] && !platform::SendAll(*entry.socket, kInterimAnswer))) {
          entry.ended = true;
          entry.token.Raise();
        }
      }
      live.clear();
      hold.lock();
      if (!entries_.empty()) wake_.wait_until(hold, next);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<std::shared_ptr<InterimBeat::Entry>> entries_;  // guarded by mutex_
  bool started_ = false;                                     // guarded by mutex_
};

}  // namespace

InterimBeat::InterimBeat(const platform::Socket* socket, const CancelToken& token, bool interim) {
  if (socket == nullptr) return;
  entry_ = std::make_shared<Entry>();
  entry_->socket = socket;
  entry_->interim = interim;
  entry_->token = token;
  entry_->due = Clock::now() + kEvery;
  BeatThread::Get().Add(entry_);
}

InterimBeat::~InterimBeat() {
  if (!entry_) return;
  BeatThread::Get().Remove(entry_.get());
  std::lock_guard<std::mutex> writing(entry_->sending);
  entry_->ended = true;
}
