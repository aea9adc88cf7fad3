// A done task's memory context through the real mw: closed once its memos
// are written (the context listing says "not loaded"), its memos still
// read through the memory verbs, a vet asked for after the close (or just
// before it) still runs to its GOLD MASTER stamp, and a resident killed
// right after the close leaves every memo for the next one.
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

namespace {

using std::chrono::seconds;

bool CtxHas(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TaskContextsE2e : public ::testing::Test {
 protected:
  TaskContextsE2e() {
    const std::string conf = world_.conf();
    std::filesystem::create_directories(conf + "/.Marrowin/nodes");
    std::ofstream(conf + "/.Marrowin/nodes/10-loom.xml") << "<instance type=\"marrownode\" name=\"loom\"/>\n";
    while (port_ == 9999) port_ = testing_server::FreePort();
    Start();
  }
  ~TaskContextsE2e() override {
    testing_mw::StopResident(port_, world_.conf());
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  void Start() {
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = world_.Start(world_.Args(port_, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    for (int i = 0; i < 1200 && ProbeResident(port_) != kProbeSameVersion; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  testing_server::Answer Queue(const std::string& id, const std::string& text) {
    return testing_server::Request(port_, "POST", "/marrownode/queue?node=loom&id=" + id, "", text);
  }
  std::string Line(const std::string& line) {
    const testing_mw::MwRun run = world_.Run(port_, {line});
    return run.out + run.err;
  }
  std::string Memos(const std::string& id, const std::string& topic) {
    return Line("memory.retrieve me, marrownode/loom/" + id + ", " + topic);
  }
  // The context listing's line of the task's context.
  std::string Listed(const std::string& id) {
    const std::string listing = Line("memory.contexts");
    const std::size_t at = listing.find("marrownode/loom/" + id + " ");
    if (at == std::string::npos) return "";
    return listing.substr(at, listing.find('\n', at) - at);
  }
  bool Closed(const std::string& id) { return CtxHas(Listed(id), "(not loaded)"); }
  void AskForVet(const std::string& id) {
    EXPECT_TRUE(CtxHas(Line("memory.addmemo me, marrownode/loom/" + id +
                            ", pre-ship-vet-run, vet, decision, ship it when the ranks agree"),
                       "OK"));
  }

  testing_mw::MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  pid_t pid_ = -1;
};

TEST_F(TaskContextsE2e, ADoneTasksContextClosesAndOpensAgainForItsReadersAndItsVet) {
  // The longest id the route takes: its context's folder name is a hashed key.
  const std::string longId = std::string(120, 'n') + ".vetted";
  ASSERT_EQ(longId.size(), 127u);
  ASSERT_EQ(Queue(longId, "Fix it. Then test it.").status, "200 OK");
  ASSERT_EQ(Queue("early", "Write it. Then ship it.").status, "200 OK");
  ASSERT_EQ(Queue("plain", "Read it.").status, "200 OK");
  // Asked for while still in work: the vet starts as the task comes to rest.
  AskForVet("early");
  for (const std::string& id : {longId, std::string("plain")})
    ASSERT_TRUE(testing_proc::Eventually([&] { return Closed(id); }, seconds(60))) << id << ": " << Listed(id);
  // Every memo stays readable through the memory verbs.
  EXPECT_TRUE(CtxHas(Memos(longId, "complete"), "SYNOPSIS: task/" + longId)) << Memos(longId, "complete");
  EXPECT_TRUE(CtxHas(Memos("plain", "validate"), "validated: all steps pass"));
  // A vet asked for once the context is closed reopens it and runs to the stamp.
  AskForVet(longId);
  const std::string stamp = "GOLD MASTER \xe2\x80\x94 pre-ship vet stamped all four ranks";
  for (const std::string& id : {longId, std::string("early")}) {
    ASSERT_TRUE(testing_proc::Eventually([&] { return CtxHas(Memos(id, "gold master"), stamp); }, seconds(60)))
        << id << ": " << Memos(id, "gold master");
    EXPECT_TRUE(CtxHas(Memos(id, "pre-ship-vet-run"), "rank 3")) << Memos(id, "pre-ship-vet-run");
  }
  // Stamped, the contexts close again, readers' opens included.
  for (const std::string& id : {longId, std::string("early"), std::string("plain")})
    EXPECT_TRUE(testing_proc::Eventually([&] { return Closed(id); }, seconds(60))) << id << ": " << Listed(id);
}

TEST_F(TaskContextsE2e, AResidentKilledRightAfterTheCloseLeavesEveryMemo) {
  ASSERT_EQ(Queue("t1", "Fix it. Then test it.").status, "200 OK");
  ASSERT_TRUE(testing_proc::Eventually([&] { return Closed("t1"); }, seconds(60))) << Listed("t1");
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  ASSERT_TRUE(testing_proc::Eventually([&] { return ProbeResident(port_) != kProbeSameVersion; }, seconds(10)));
  Start();
  ASSERT_EQ(ProbeResident(port_), kProbeSameVersion);
  const struct {
    const char* topic;
    const char* text;
  } kMemos[] = {{"intake", "drained from taskqueue"},
                {"inprogress", "step 2/2 secondary"},
                {"validate", "validated: all steps pass"},
                {"complete", "SYNOPSIS: task/t1"}};
  for (const auto& memo : kMemos) EXPECT_TRUE(CtxHas(Memos("t1", memo.topic), memo.text)) << memo.topic;
  // The id's memos speak for that task alone: the new resident refuses it.
  EXPECT_EQ(Queue("t1", "Again.").status, "409 Conflict");
}

}  // namespace
