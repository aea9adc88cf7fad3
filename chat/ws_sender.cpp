#include "chat/ws_sender.h"

#include <algorithm>
#include <string_view>
#include <thread>

#include "platform/net.h"

namespace {

// Frames handed to one send; a longer queue goes in several.
constexpr std::size_t kFramesPerSend = 1024;

}  // namespace

class WsSender::Outbound {
 public:
  explicit Outbound(const platform::Socket& s) : socket(s) {}

  // Where the queue is: kIdle (nothing pending, or cut off), kReady (in
  // ready_), kSending (the thread writes it outside the lock), kWaiting (in
  // waiting_: its socket was full).
  enum class State { kIdle, kReady, kSending, kWaiting };

  const platform::Socket& socket;

  // Guarded by the sender's mutex_. The lists hold no storage while they
  // are empty (a quiet client costs none): they are let go once drained.
  State state = State::kIdle;
  std::vector<ChatLine> queued;    // not yet taken by the thread
  std::size_t pendingBytes = 0;    // queued, plus taken and not yet sent
  Clock::time_point lastProgress;  // the last byte out, or when bytes began to wait
  bool cutOff = false;
  bool closed = false;

  // The thread's alone: frames taken out of the queue; those before
  // takenFirst are sent, and the one at takenFirst up to takenOffset.
  std::vector<ChatLine> taken;
  std::size_t takenFirst = 0;
  std::size_t takenOffset = 0;

  void DropTaken() {
    std::vector<ChatLine>().swap(taken);
    takenFirst = 0;
    takenOffset = 0;
  }
  // Moves the queued frames behind the taken ones.
  void TakeQueued() {
    if (takenFirst == taken.size()) {
      DropTaken();
      taken.swap(queued);
    } else {
      taken.erase(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(takenFirst));
      takenFirst = 0;
      for (ChatLine& frame : queued) taken.push_back(std::move(frame));
      std::vector<ChatLine>().swap(queued);
    }
  }
};

namespace {

using Outbound = WsSender::Outbound;

struct SendResult {
  std::size_t sent = 0;
  bool failed = false;
};

// Writes what the socket takes of the taken frames; drops those sent whole.
SendResult SendTaken(Outbound& outbound) {
  SendResult result;
  std::vector<std::string_view> pieces;
  std::vector<ChatLine>& taken = outbound.taken;
  while (outbound.takenFirst < taken.size()) {
    pieces.clear();
    std::size_t offered = 0;
    for (std::size_t i = outbound.takenFirst; i < taken.size() && pieces.size() < kFramesPerSend; ++i) {
      pieces.emplace_back(taken[i].str());
      offered += taken[i].size();
    }
    pieces.front().remove_prefix(outbound.takenOffset);
    offered -= outbound.takenOffset;
    long n = platform::SendAvailable(outbound.socket, pieces.data(), pieces.size());
    if (n == platform::kWouldBlock) return result;
    if (n < 0) {
      result.failed = true;
      return result;
    }
    result.sent += static_cast<std::size_t>(n);
    std::size_t left = static_cast<std::size_t>(n) + outbound.takenOffset;
    while (outbound.takenFirst < taken.size() && left >= taken[outbound.takenFirst].size()) {
      left -= taken[outbound.takenFirst].size();
      // A frame sent whole lets go of its text at once (a broadcast's goes
      // with its last client).
      taken[outbound.takenFirst++] = ChatLine();
    }
    outbound.takenOffset = left;
    if (static_cast<std::size_t>(n) < offered) return result;  // the socket is full
  }
  outbound.DropTaken();
  return result;
}

}  // namespace

WsSender& WsSender::Get() {
  // Never destroyed: connection threads may still queue while the process
  // exits.
  static WsSender* const sender = new WsSender();
  return *sender;
}

WsSender::WsSender() { std::thread([this] { Run(); }).detach(); }

std::shared_ptr<Outbound> WsSender::Open(const platform::Socket& socket) { return std::make_shared<Outbound>(socket); }

bool WsSender::Queue(const std::shared_ptr<Outbound>& outbound, ChatLine frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  Outbound& queue = *outbound;
  if (queue.cutOff || queue.closed) return false;
  if (queue.pendingBytes + frame.size() > kOutboundLimit) {
    // Not reading: end the connection rather than hold its frames forever.
    CutOffLocked(queue);
    return false;
  }
  if (queue.pendingBytes == 0) queue.lastProgress = Clock::now();
  queue.pendingBytes += frame.size();
  queue.queued.push_back(std::move(frame));
  if (queue.state != Outbound::State::kIdle) return true;  // the thread comes back to it
  queue.state = Outbound::State::kReady;
  ready_.push_back(outbound);
  if (sleeping_ && !woken_) {
    woken_ = true;
    waiter_.Wake();
  }
  return true;
}

bool WsSender::IsCutOff(const Outbound& outbound) {
  std::lock_guard<std::mutex> lock(mutex_);
  return outbound.cutOff;
}

void WsSender::Close(Outbound& outbound) {
  std::unique_lock<std::mutex> lock(mutex_);
  outbound.closed = true;
  ++closers_;
  const bool sent = settled_.wait_for(lock, std::chrono::milliseconds(kSendStallMs), [&] {
    return outbound.cutOff || (outbound.pendingBytes == 0 && outbound.state != Outbound::State::kSending);
  });
  if (!sent) CutOffLocked(outbound);
  // A send under way ends soon (it never waits); after it the thread does
  // not touch the socket again.
  settled_.wait(lock, [&] { return outbound.state != Outbound::State::kSending; });
  --closers_;
}

void WsSender::CutOffLocked(Outbound& outbound) {
  if (outbound.cutOff) return;
  outbound.cutOff = true;
  std::vector<ChatLine>().swap(outbound.queued);
  outbound.pendingBytes = 0;
  platform::ShutdownBoth(outbound.socket);
  // A queue being sent is the thread's until it is back; the thread drops
  // it then. Stale entries in ready_ and waiting_ are skipped by state.
  if (outbound.state != Outbound::State::kSending) {
    outbound.DropTaken();
    outbound.state = Outbound::State::kIdle;
  }
  if (closers_ > 0) settled_.notify_all();
}

int WsSender::ExpireStalls(Clock::time_point now) {
  const auto stall = std::chrono::milliseconds(kSendStallMs);
  Clock::time_point next = Clock::time_point::max();
  std::erase_if(waiting_, [&](const std::shared_ptr<Outbound>& outbound) {
    if (outbound->state != Outbound::State::kWaiting) return true;
    if (now - outbound->lastProgress >= stall) {
      CutOffLocked(*outbound);
      return true;
    }
    next = std::min(next, outbound->lastProgress + stall);
    return false;
  });
  if (next == Clock::time_point::max()) return -1;
  // Rounded up, so the wait never ends before the deadline.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

void WsSender::Run() {
  std::vector<std::shared_ptr<Outbound>> work;
  std::vector<SendResult> results;
  std::vector<const platform::Socket*> sockets;
  std::vector<bool> writable;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const int waitMs = ExpireStalls(Clock::now());
    if (ready_.empty()) {
      // Nothing to send: wait for a full socket to drain or a new frame.
      std::vector<std::shared_ptr<Outbound>> watched = waiting_;
      sockets.clear();
      for (const auto& outbound : watched) sockets.push_back(&outbound->socket);
      sleeping_ = true;
      lock.unlock();
      waiter_.Wait(sockets, waitMs, writable);
      lock.lock();
      sleeping_ = false;
      woken_ = false;
      for (std::size_t i = 0; i < watched.size(); ++i) {
        if (!writable[i] || watched[i]->state != Outbound::State::kWaiting) continue;
        watched[i]->state = Outbound::State::kReady;
        ready_.push_back(watched[i]);
      }
      continue;
    }

    work.clear();
    for (std::shared_ptr<Outbound>& outbound : ready_) {
      if (outbound->state != Outbound::State::kReady) continue;  // cut off since
      outbound->state = Outbound::State::kSending;
      outbound->TakeQueued();
      work.push_back(std::move(outbound));
    }
    ready_.clear();
    lock.unlock();
    results.assign(work.size(), SendResult());
    for (std::size_t i = 0; i < work.size(); ++i) results[i] = SendTaken(*work[i]);
    lock.lock();

    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < work.size(); ++i) {
      Outbound& outbound = *work[i];
      outbound.state = Outbound::State::kIdle;
      if (outbound.cutOff) {
        outbound.DropTaken();
        continue;
      }
      if (results[i].failed) {
        // A failed send may have left half a frame on the wire: nothing
        // after it could be read as frames. The connection ends; its reader
        // notices.
        CutOffLocked(outbound);
        continue;
      }
      outbound.pendingBytes -= std::min(outbound.pendingBytes, results[i].sent);
      if (results[i].sent > 0) outbound.lastProgress = now;
      if (outbound.takenFirst < outbound.taken.size()) {
        outbound.state = Outbound::State::kWaiting;
        waiting_.push_back(work[i]);
      } else if (!outbound.queued.empty()) {
        outbound.state = Outbound::State::kReady;
        ready_.push_back(work[i]);
      }
    }
    if (closers_ > 0) settled_.notify_all();
  }
}
