// A resident that is stopping answers as itself to its last moment, or not
// at all. Its server threads answer requests while the process ends; the
// state they read (the page key among it) must outlive them. A page whose
// key a stopping resident took for an earlier start's reloaded itself into
// the outage and was left on the browser's error page. Against the real mw,
// for each way a resident is told to stop: pages of this start ask as fast
// as they can while it ends, and every answer they get is this start's
// (never the refusal of a stale key, never a torn one); the process exits 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../server/test_server.h"
#include "mw_process.h"

namespace {

using std::chrono::seconds;

enum class Stop { kShutdownRoute, kTerm, kInt };

struct StopRow {
  const char* name;
  Stop stop;
};

void PrintTo(const StopRow& row, std::ostream* out) { *out << row.name; }

class ResidentLastAnswers : public ::testing::TestWithParam<StopRow> {};

// What the pages were answered while the resident ended: status line (or
// "<no connection>") to how many times, and the first body of each.
struct Answers {
  std::mutex mutex;
  std::map<std::string, int> counts;
  std::map<std::string, std::string> firstBody;
  void Note(const testing_server::Answer& answer) {
    const std::string status = answer.status.empty() ? std::string("<no connection>") : answer.status;
    std::lock_guard<std::mutex> lock(mutex);
    if (++counts[status] == 1) firstBody[status] = answer.body.substr(0, 200);
  }
};

TEST_P(ResidentLastAnswers, APageOfThisStartIsAnsweredAsItsOwnUntilTheEnd) {
  testing_mw::MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  testing_mw::ResidentGuard guard(port, world.conf());
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t resident = world.Start(world.Args(port, {"boot"}), dup(devNull), dup(devNull), devNull);
  close(devNull);
  ASSERT_GT(resident, 0);
  ASSERT_TRUE(testing_proc::Eventually([&] { return ProbeResident(port) == kProbeSameVersion; }, seconds(60)));
  const std::string key = testing_server::PageKey(port);
  ASSERT_EQ(key.size(), 64u);
  const std::string headers = "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\nX-Mrw-Page-Key: " + key + "\r\n";

  // The doors a page asks most: the probe it asks after a refused socket,
  // a read of the terminals, and the list of bots.
  const std::vector<std::string> targets = {"/health", "/term/list", "/console/bots"};
  Answers answers;
  std::atomic<bool> ended{false};
  std::vector<std::thread> pages;
  for (int i = 0; i < 8; ++i) {
    pages.emplace_back([&, i] {
      for (std::size_t n = i; !ended.load(); ++n) answers.Note(testing_server::Request(port, "GET", targets[n % targets.size()], headers));
    });
  }
  // Answered as itself before the stop is asked.
  ASSERT_TRUE(testing_proc::Eventually(
      [&] {
        std::lock_guard<std::mutex> lock(answers.mutex);
        return answers.counts["200 OK"] >= 50;
      },
      seconds(60)));

  switch (GetParam().stop) {
    case Stop::kShutdownRoute:
      ASSERT_TRUE(testing_mw::StopResident(port, world.conf()));
      break;
    case Stop::kTerm:
      kill(resident, SIGTERM);
      break;
    case Stop::kInt:
      kill(resident, SIGINT);
      break;
  }
  int status = 0;
  ASSERT_EQ(waitpid(resident, &status, 0), resident);
  ended = true;
  for (std::thread& page : pages) page.join();

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ", signal "
      << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  for (const auto& [line, count] : answers.counts) {
    // This start's own answers, and the gone resident's silence.
    const bool own = line == "200 OK" || line == "<no connection>";
    EXPECT_TRUE(own) << count << " answers " << line << ": " << answers.firstBody[line];
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWayToStop, ResidentLastAnswers,
                         ::testing::Values(StopRow{"shutdown_route", Stop::kShutdownRoute}, StopRow{"sigterm", Stop::kTerm},
                                           StopRow{"sigint", Stop::kInt}),
                         [](const ::testing::TestParamInfo<StopRow>& info) { return std::string(info.param.name); });

}  // namespace
