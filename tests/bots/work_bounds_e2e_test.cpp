// The bounds on live work through the real mw: a resident whose settings
// allow two workers and two live tasks per marrownode node. Spawns past the
// bound, by hand or for a crew, are refused with 429 and the reason, and no
// process starts; a despawn frees the place. A node's third task is refused
// while two are in work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../cli/mw_process.h"
#include "../platform/process_scan.h"
#include "../server/test_server.h"
#include "platform/net.h"
#include "platform/worker.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool BoundsContain(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class WorkBoundsE2e : public ::testing::Test {
 protected:
  WorkBoundsE2e() {
    const std::string conf = world_.conf();
    std::filesystem::create_directories(conf + "/config");
    std::filesystem::create_directories(conf + "/.Marrowin/config");
    std::filesystem::create_directories(conf + "/.Marrowin/nodes");
    std::ofstream(conf + "/config/Marrowin.cfg") << "# small bounds\nBots.MaxWorkers = 2\nmarrownode.maxtasks=2\n";
    std::ofstream(conf + "/.Marrowin/config/spawn.cfg") << "/bin/sleep 300\n";
    // A claude the crew's seats could run: what refuses them is the bound,
    // not a missing agent program.
    const std::string bin = world_.work() + "/bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/claude") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(bin + "/claude", std::filesystem::perms(0755));
    world_.SetEnvironment("PATH", bin + ":" + world_.Environment("PATH"));
    std::ofstream(conf + "/.Marrowin/nodes/10-loom.xml") << "<instance type=\"marrownode\" name=\"loom\"/>\n";
    while (port_ == 9999) port_ = testing_server::FreePort();
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = world_.Start(world_.Args(port_, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    for (int i = 0; i < 1200 && ProbeResident(port_) != kProbeSameVersion; ++i)
      std::this_thread::sleep_for(milliseconds(50));
  }
  ~WorkBoundsE2e() override {
    testing_mw::StopResident(port_, world_.conf());
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  testing_server::Answer Post(const std::string& target, const std::string& body = "") {
    return testing_server::Request(port_, "POST", target, "", body);
  }
  std::size_t Workers() const {
    return testing_proc::MarkedProcesses(std::string(platform::kWorkerMarker) + "=" + std::to_string(pid_) + ":")
        .size();
  }

  testing_mw::MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  pid_t pid_ = -1;
};

TEST_F(WorkBoundsE2e, SpawnsPastTheWorkerBoundAreRefusedAtEveryDoor) {
  ASSERT_EQ(Post("/bots/spawn?name=one").status, "200 OK");
  ASSERT_EQ(Post("/bots/spawn?name=two").status, "200 OK");
  ASSERT_TRUE(testing_proc::Eventually([&] { return Workers() == 2; }, seconds(10)));
  // A bot by hand, a second instance of a running one, and a crew's seats.
  for (const std::string target : {"/bots/spawn?name=three", "/bots/spawn?name=one", "/team/spawn?crew=c1"}) {
    const testing_server::Answer refused = Post(target);
    EXPECT_EQ(refused.status, "429 Too Many Requests") << target << ": " << refused.body;
    EXPECT_TRUE(BoundsContain(refused.body, "at most 2 workers")) << refused.body;
    EXPECT_TRUE(BoundsContain(refused.body, "bots.maxworkers")) << refused.body;
  }
  EXPECT_EQ(Workers(), 2u);
  // An ended worker gives its place back.
  ASSERT_EQ(Post("/bots/despawn?name=one").status, "200 OK");
  ASSERT_TRUE(testing_proc::Eventually([&] { return Workers() == 1; }, seconds(10)));
  const testing_server::Answer again = Post("/bots/spawn?name=three");
  EXPECT_EQ(again.status, "200 OK") << again.body;
  EXPECT_TRUE(testing_proc::Eventually([&] { return Workers() == 2; }, seconds(10)));
}

TEST_F(WorkBoundsE2e, ANodeTakesNoTaskPastItsBoundOfLiveTasks) {
  // Two hundred sentences: two hundred steps, far more ticks than the test
  // takes, so both tasks are still in work when the third comes.
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Do part " + std::to_string(i) + ". ";
  ASSERT_EQ(Post("/marrownode/queue?node=loom&id=a", text).status, "200 OK");
  ASSERT_EQ(Post("/marrownode/queue?node=loom&id=b&rank=1", text).status, "200 OK");
  const testing_server::Answer full = Post("/marrownode/queue?node=loom&id=c", "A small one.");
  EXPECT_EQ(full.status, "429 Too Many Requests") << full.body;
  EXPECT_TRUE(BoundsContain(full.body, "at most 2 live tasks")) << full.body;
  EXPECT_TRUE(BoundsContain(full.body, "marrownode.maxtasks")) << full.body;
  const std::string list = testing_server::Request(port_, "GET", "/marrownode/list?node=loom").body;
  EXPECT_FALSE(BoundsContain(list, "\"id\":\"c\"")) << list;
}

}  // namespace
