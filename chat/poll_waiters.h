// The long polls waiting on one name, and how a queued line reaches them.
//
// Each waiting poll makes one PollWaiter and enters it in its presence's
// PollWaiterList under ChatMutex. Queuing for a name with a
// waiter marks the name; once the lock hold that queued ends, one hand-over
// thread gives each marked name's whole queue to its oldest waiter and wakes
// that one alone. So a line for one bot never wakes the polls of other bots,
// the lines one operation queues (a join, the roster, the line itself)
// arrive in one answer, and the woken poll takes its lines from its own
// record without queuing on ChatMutex behind the others.
//
// A poll that can be answered from any thread (an HTTP poll: its answer is
// bytes on its socket) gives its waiter an answerHere; the hand-over then
// sends every such answer itself, one after the other, before it wakes a
// single poll. A hundred waiting readers are answered by one thread's
// sends, not after a hundred threads have each been scheduled; their
// threads wake afterwards only to end the request.
//
// Locks: a list is guarded by ChatMutex. A waiter's fields are guarded by
// its own lock, taken after ChatMutex or alone, never the other way round.
// A waiter is shared by its poll and the list, so it may be woken after
// both locks are let go (a woken poll never stops at a lock still held).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/chat_line.h"

// What a poll's answerHere did with its handed lines.
enum class AnsweredHere {
  kNo,      // left them to the poll
  kWhole,   // answered, and the whole answer has left: the poll only ends
  kInPart,  // answered, but its socket took only a part: the poll's thread sends the rest
};

// Answers a poll with its handed lines from the hand-over's thread. Runs
// under the waiter's lock and no chat lock, and never waits (what its
// socket does not take at once is left for the poll's thread to send).
using PollAnswerHere = std::function<AnsweredHere(std::deque<ChatLine>& lines)>;

struct PollWaiter {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<ChatLine> lines;  // handed over, oldest first
  bool handed = false;         // lines came; the waiter has left its list
  bool gone = false;           // the presence was removed; the list no longer exists
  bool answered = false;       // answerHere took the lines
  PollAnswerHere answerHere;   // set before the waiter enters a list, cleared as its poll ends; may be empty
};

// Answers the handed polls that can be answered from here (answerHere),
// then wakes every handed poll that was not. The caller (the hand-over)
// goes on waking until none is left, and every poll woken this way wakes
// two more first (WakeMoreHandedPolls), so a hundred polls are running
// after a few wake-ups in a row rather than after a hundred. The answered
// polls, with nothing left but ending their requests, are woken one at a
// time: the first here, each next by WakeNextAnsweredPoll as the one before
// ends, so a hundred threads do not wake at once beside the readers of the
// answers. A poll whose answer left only in part is woken at once with the
// unanswered ones: its reader waits for the rest. Takes no chat lock.
void WakeHandedPolls(std::vector<std::shared_ptr<PollWaiter>>& handed);
void WakeMoreHandedPolls();
void WakeNextAnsweredPoll();

class PollWaiterList {
 public:
  PollWaiterList() = default;
  // A copied or moved presence waits for nobody: a waiter belongs to the
  // entry it entered, and that entry's end tells it so.
  PollWaiterList(const PollWaiterList&) {}
  PollWaiterList& operator=(const PollWaiterList&) { return *this; }
  // Wakes every waiter with `gone` (a retired bot's poll ends at once).
  ~PollWaiterList();

  void Add(std::shared_ptr<PollWaiter> waiter) { waiting_.push_back(std::move(waiter)); }
  void Remove(const PollWaiter* waiter);
  bool Empty() const { return waiting_.empty(); }
  std::size_t Size() const { return waiting_.size(); }

  // Set while a hand-over is due for this name: lines are queued for its
  // waiters once the lock hold that queued them ends.
  bool armed = false;

  // Moves everything queued into the oldest waiter and takes it off the
  // list; returns it for the caller to wake (PollWaiter::wake.notify_one),
  // best after letting its locks go. Null (and the queue left as it is)
  // when nothing is queued or nobody waits.
  std::shared_ptr<PollWaiter> HandOver(std::deque<ChatLine>& queued);

 private:
  std::vector<std::shared_ptr<PollWaiter>> waiting_;  // oldest first
};
