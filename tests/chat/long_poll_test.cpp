// How a queued line reaches a waiting long poll: only the polls of its name
// wake, the lines one lock hold queues arrive together, and a wait ends early when its name is
// retired or its asker leaves, leaving what it had not answered queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../platform/process_scan.h"
#include "chat/channels.h"
#include "chat/long_poll.h"
#include "chat_workspace.h"
#include "support/chat_mutex.h"
#include "support/json.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Waited {
  PollEnd end;
  std::deque<ChatLine> lines;
  milliseconds took;
};

// A wait for the name's lines on a thread of its own.
std::future<Waited> WaitFor(const std::string& name, milliseconds wait, AskerLeft left = {}) {
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    PresenceMap[name];
  }
  return std::async(std::launch::async, [name, wait, left] {
    Waited result;
    const auto start = Clock::now();
    result.end = TakeQueuedLines(name, start + wait, result.lines, left);
    result.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    return result;
  });
}

// Whether the name has at least `count` polls waiting on it.
bool Waiting(const std::string& name, std::size_t count) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  auto found = PresenceMap.find(name);
  return found != PresenceMap.end() && found->second.waiters.Size() >= count;
}

bool Ended(const std::future<Waited>& wait) { return wait.wait_for(milliseconds(0)) == std::future_status::ready; }

// Until the waits have entered their names' lists, however slowly their
// threads start.
void UntilWaiting(const std::function<bool()>& waiting) {
  ASSERT_TRUE(testing_proc::Eventually(waiting, std::chrono::seconds(30)));
}

}  // namespace

TEST(LongPoll, ALineWakesOnlyThePollsOfItsNameAndOneHoldsLinesArriveTogether) {
  auto reader = WaitFor("lp-reader", milliseconds(30000));
  UntilWaiting([] { return Waiting("lp-reader", 1); });
  auto other = WaitFor("lp-other", milliseconds(800));
  auto second = WaitFor("lp-reader", milliseconds(800));  // a later poll of the same name
  // Both wait when the lines come, or on a machine too busy to start them
  // in time have already timed out: either way they take nothing.
  UntilWaiting([&] {
    return (Waiting("lp-other", 1) || Ended(other)) && (Waiting("lp-reader", 2) || Ended(second));
  });
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    for (const char* line : {"one", "two", "three"}) QueueForPoll(*PresenceMap.find("lp-reader"), line);
  }
  const Waited woken = reader.get();
  EXPECT_EQ(woken.end, PollEnd::kLines);
  EXPECT_EQ(woken.lines, (std::deque<ChatLine>{"one", "two", "three"}));
  for (auto* untouched : {&other, &second}) {
    const Waited waited = untouched->get();
    EXPECT_EQ(waited.end, PollEnd::kTimedOut);
    EXPECT_TRUE(waited.lines.empty());
    EXPECT_GE(waited.took.count(), 790);
  }
  // Queued while nobody waits: the next wait takes it all at once, in order.
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    QueueForPoll(*PresenceMap.find("lp-other"), "a");
    QueueForPoll(*PresenceMap.find("lp-other"), "b");
  }
  const Waited next = WaitFor("lp-other", milliseconds(5000)).get();
  EXPECT_EQ(next.end, PollEnd::kLines);
  EXPECT_EQ(next.lines, (std::deque<ChatLine>{"a", "b"}));
  std::lock_guard<std::mutex> lock(ChatMutex);
  EXPECT_TRUE(PresenceMap["lp-other"].pending.empty());
  EXPECT_TRUE(PresenceMap["lp-reader"].waiters.Empty());
}

TEST(LongPoll, AWaitEndsWhenItsNameIsRetiredOrItsAskerLeaves) {
  std::atomic<bool> left{false};
  // Waits far longer than a loaded machine needs to see either end.
  auto retired = WaitFor("lp-retired", milliseconds(60000));
  auto leaving = WaitFor("lp-leaving", milliseconds(60000), [&left] { return left.load(); });
  UntilWaiting([] { return Waiting("lp-retired", 1) && Waiting("lp-leaving", 1); });
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    PresenceMap.erase("lp-retired");
  }
  left = true;
  const Waited gone = retired.get();
  EXPECT_EQ(gone.end, PollEnd::kGone);
  EXPECT_LT(gone.took.count(), 30000);
  const Waited leaver = leaving.get();
  EXPECT_EQ(leaver.end, PollEnd::kLeft);
  EXPECT_LT(leaver.took.count(), 30000);
  std::lock_guard<std::mutex> lock(ChatMutex);
  QueueForPoll(*PresenceMap.find("lp-leaving"), "for the next poll");
  EXPECT_EQ(PresenceMap["lp-leaving"].pending.size(), 1u);
  EXPECT_TRUE(PresenceMap["lp-leaving"].waiters.Empty());
}

TEST(LongPoll, APollWhoseAskerLeftAnswersNothingAndKeepsItsLines) {
  chat_test::Workspace();
  // The join queues the roster and the join record; an asker already gone
  // takes none of them.
  const std::string answer = ChatLongPoll("lp-gone", "lp-room", milliseconds(5000), [] { return true; });
  EXPECT_EQ(answer, "{\"channel\":\"lp-room\",\"messages\":[]}");
  std::deque<std::string> kept;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    kept.assign(PresenceMap["lp-gone"].pending.begin(), PresenceMap["lp-gone"].pending.end());
  }
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_NE(kept[0].find("lp-gone joined"), std::string::npos);
  EXPECT_NE(kept[1].find("\"type\":\"roster\""), std::string::npos);
  const std::string next = ChatLongPoll("lp-gone", "lp-room", milliseconds(5000));
  EXPECT_EQ(next, "{\"channel\":\"lp-room\",\"messages\":[" + kept[0] + "," + kept[1] + "]}");
}

TEST(LongPoll, LinesHandedToAWaitingPollAreAnsweredByTheHandOverOnceOrKeptWhenItsAskerLeft) {
  chat_test::Workspace();
  // Joined and emptied: the next polls wait.
  for (const char* bot : {"lp-early", "lp-late"}) ChatLongPoll(bot, "lp-hand", milliseconds(5000));
  ChatLongPoll("lp-early", "lp-hand", milliseconds(5000));  // the late one's join
  struct Sent {
    std::mutex lock;
    std::vector<std::string> answers;
    std::thread::id thread;
  };
  // The socket takes only a part of each answer (a long one): the poll must
  // wake at once to send the rest, long before its deadline.
  auto run = [](const char* bot, std::shared_ptr<Sent> sent, std::shared_ptr<std::atomic<bool>> left) {
    return std::async(std::launch::async, [bot, sent, left] {
      return ChatLongPoll(bot, "lp-hand", milliseconds(120000), [left] { return left->load(); }, nullptr,
                          [sent](const std::string& answer) {
                            std::lock_guard<std::mutex> hold(sent->lock);
                            sent->answers.push_back(answer);
                            sent->thread = std::this_thread::get_id();
                            return false;
                          });
    });
  };
  auto early = std::make_shared<Sent>(), late = std::make_shared<Sent>();
  auto stays = std::make_shared<std::atomic<bool>>(false), leaves = std::make_shared<std::atomic<bool>>(false);
  auto answered = run("lp-early", early, stays);
  auto abandoned = run("lp-late", late, leaves);
  UntilWaiting([] { return Waiting("lp-early", 1) && Waiting("lp-late", 1); });
  *leaves = true;  // gone before its lines come, noticed by the hand-over or by its own check
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    QueueForPoll(*PresenceMap.find("lp-early"), "{\"n\":1}");
    QueueForPoll(*PresenceMap.find("lp-early"), "{\"n\":2}");
    QueueForPoll(*PresenceMap.find("lp-late"), "{\"n\":3}");
  }
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(answered.get(), "");
  {
    std::lock_guard<std::mutex> hold(early->lock);
    EXPECT_EQ(early->answers, (std::vector<std::string>{"{\"channel\":\"lp-hand\",\"messages\":[{\"n\":1},{\"n\":2}]}"}));
    EXPECT_NE(early->thread, std::this_thread::get_id());
  }
  EXPECT_EQ(abandoned.get(), "{\"channel\":\"lp-hand\",\"messages\":[]}");
  {
    std::lock_guard<std::mutex> hold(late->lock);
    EXPECT_TRUE(late->answers.empty());
  }
  std::lock_guard<std::mutex> lock(ChatMutex);
  EXPECT_TRUE(PresenceMap["lp-early"].pending.empty());
  EXPECT_EQ(PresenceMap["lp-late"].pending, (std::deque<ChatLine>{"{\"n\":3}"}));
}
