// An answered otask change survives kill -9 of the resident: a bot plans
// over the real chat, the resident is killed while more verb lines are still
// arriving, and the restarted resident shows every answered step, the file
// whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../cli/chat_resident.h"
#include "../cli/mw_process.h"
#include "../server/test_server.h"

namespace {

// A resident of one data root that can be killed and started again.
class Resident {
 public:
  ~Resident() { Kill(); }
  void Start() {
    port_ = testing_server::FreePort();
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = world_.Start(world_.Args(port_, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    for (int i = 0; i < 1200 && !Healthy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  void Kill() {
    if (pid_ < 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool Healthy() const { return testing_server::Request(port_, "GET", "/health").status == "200 OK"; }
  std::uint16_t port() const { return port_; }
  std::string TasksDir() const { return world_.conf() + "/.Marrowin/tasks"; }

 private:
  testing_mw::MwWorld world_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// The owner line of every otask file in the folder, sorted.
std::vector<std::string> FileOwners(const std::string& folder) {
  std::vector<std::string> owners;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 6 || name.substr(name.size() - 6) != ".otask") continue;
    std::ifstream in(entry.path());
    std::string line;
    std::getline(in, line);
    owners.push_back(line);
  }
  std::sort(owners.begin(), owners.end());
  return owners;
}

// How many replies "step N added" the peer has seen: the largest N.
int AnsweredSteps(const testing_chat::ChatPeer& peer, int sent) {
  int answered = 0;
  for (int n = 1; n <= sent; ++n)
    if (peer.Seen("\"text\":\"step " + std::to_string(n) + " added\"")) answered = n;
  return answered;
}

}  // namespace

TEST(OtaskCrash, AnAnsweredChangeSurvivesKillNine) {
  Resident resident;
  resident.Start();
  ASSERT_TRUE(resident.Healthy());
  int answered = 0;
  constexpr int kAdds = 60;
  {
    // Two owners whose names differ only where a file name cannot hold them.
    for (const char* owner : {"a/b", "a:b"}) {
      testing_chat::ChatPeer peer(resident.port());
      peer.Join(owner, "forum");
      ASSERT_TRUE(peer.Until("\"type\":\"joined\""));
      peer.Say(std::string("otask:new of ") + owner);
      ASSERT_TRUE(peer.Until("drafted")) << peer.All();
    }
    testing_chat::ChatPeer p1(resident.port());
    p1.Join("p1", "forum");
    ASSERT_TRUE(p1.Until("\"type\":\"joined\""));
    p1.Say("otask:new Crash \"proof\" plan");
    p1.Say("otask:intent keep `$(every)` byte");
    p1.Say("otask:steps first | second | third");
    p1.Say("otask:flows 1-2 | 3");
    p1.Say("otask:crew 2 pa ra");
    p1.Say("otask:post");
    ASSERT_TRUE(p1.Until("posted \xe2\x80\x94 way clear")) << p1.All();
    for (int n = 4; n <= kAdds; ++n) p1.Say("otask:add s" + std::to_string(n));
    // Killed as soon as some adds are answered, while the rest are on their way.
    ASSERT_TRUE(p1.Until("\"text\":\"step 12 added\"")) << p1.All();
    resident.Kill();
    answered = AnsweredSteps(p1, kAdds);
  }
  ASSERT_GE(answered, 12);

  resident.Start();
  ASSERT_TRUE(resident.Healthy());
  testing_chat::ChatPeer p1(resident.port());
  p1.Join("p1", "forum");
  ASSERT_TRUE(p1.Until("\"type\":\"joined\""));
  p1.Say("otask:show");
  // The adds changed the posted plan: its gate came back open, and stays so.
  ASSERT_TRUE(p1.Until("OTASK \\\"Crash \\\"proof\\\" plan\\\" \xe2\x80\x94 p1 \xe2\x80\x94 state: draft\\n"
                       "INTENT: keep `$(every)` byte\\n1. [F1] first\\n2. [F1] second\\n3. [F2] third\\n4. s4\\n"))
      << p1.All();
  for (int n = 4; n <= answered; ++n)
    EXPECT_TRUE(p1.Seen("\\n" + std::to_string(n) + ". s" + std::to_string(n) + "\\n")) << n << "\n" << p1.All();
  // The plan goes on where it was.
  p1.Say("otask:crew 1 pb rb");
  EXPECT_TRUE(p1.Until("flow 1 paired: pb codes, rb reviews, p1 accepts last")) << p1.All();

  // Both owners are back; one's drop leaves the other's file.
  EXPECT_EQ(FileOwners(resident.TasksDir()), (std::vector<std::string>{"owner\ta/b", "owner\ta:b", "owner\tp1"}));
  p1.Say("otask:show a:b");
  EXPECT_TRUE(p1.Until("OTASK \\\"of a:b\\\" \xe2\x80\x94 a:b \xe2\x80\x94 state: draft")) << p1.All();
  p1.Say("otask:show a/b");
  EXPECT_TRUE(p1.Until("OTASK \\\"of a/b\\\" \xe2\x80\x94 a/b \xe2\x80\x94 state: draft")) << p1.All();
  testing_chat::ChatPeer slash(resident.port());
  slash.Join("a/b", "forum");
  ASSERT_TRUE(slash.Until("\"type\":\"joined\""));
  slash.Say("otask:drop");
  ASSERT_TRUE(slash.Until("otask dropped")) << slash.All();
  EXPECT_EQ(FileOwners(resident.TasksDir()), (std::vector<std::string>{"owner\ta:b", "owner\tp1"}));
}
