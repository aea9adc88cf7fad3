// The arena lanes route against a real resident and a real script: a
// refused launch, start (its pid names its session and group), "already
// running", the status with its limits and skipped QA files, and stop,
// POST /shutdown and kill -9 of the resident, after each of which no
// process the script started is left, the one that left the group with
// setsid included.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "../cli/chat_resident.h"
#include "../platform/process_scan.h"
#include "support/disk_io.h"
#include "support/json.h"

namespace {

using testing_chat::ChatResident;
using testing_server::Answer;

// The test script: records, QA files of four kinds, a background child in
// its group and one that left it, then it waits.
std::string LanesScript(const std::string& tag) {
  return "mkdir -p .Marrowin/arena/qa\n"
         "i=1; while [ $i -le 600 ]; do echo \"{\\\"n\\\":$i}\"; i=$((i+1)); done > .Marrowin/arena/telemetry.jsonl\n"
         "echo 'not a record' >> .Marrowin/arena/telemetry.jsonl\n"
         "for f in qa_run1 qa_run2 qa_run1.errors qa_run2.misses; do\n"
         "  for i in 1 2 3 4; do echo \"{\\\"f\\\":\\\"$f\\\",\\\"i\\\":$i}\"; done > .Marrowin/arena/qa/$f.jsonl\n"
         "done\n"
         "sleep 7" + tag + " &\n"
         "setsid sleep 8" + tag + " &\n"
         ": > .Marrowin/arena/ready\n"
         "wait\n";
}

int NumberAfter(const std::string& json, const std::string& key) { return JsonFindInt(json, key, -1); }

// Processes the script left: its session, or a sleep of the tag.
std::vector<int> LeftOver(int session, const std::string& tag) {
  std::vector<int> found;
  for (const testing_proc::ProcInfo& info : testing_proc::AllProcesses()) {
    if (info.state == 'Z') continue;
    const std::string command = testing_proc::CommandLineOf(info.pid);
    if (info.session == session || command == "sleep 7" + tag + " " || command == "sleep 8" + tag + " ")
      found.push_back(info.pid);
  }
  return found;
}

bool NoneLeft(int session, const std::string& tag) {
  return testing_proc::Eventually([&] { return LeftOver(session, tag).empty(); }, std::chrono::seconds(5));
}

// Starts the script; its pid, once it has written everything.
int StartLanes(const ChatResident& resident) {
  const Answer started = resident.Post("/arena/lanes?action=start");
  EXPECT_EQ(started.status, "200 OK") << started.body;
  const int pid = NumberAfter(started.body, "pid");
  EXPECT_TRUE(testing_proc::Eventually([&] { return PathExists(resident.Path(".Marrowin/arena/ready")); },
                                       std::chrono::seconds(10)));
  return pid;
}

}  // namespace

TEST(ArenaLanes, StartStatusAndStopLeaveNothingRunning) {
  ChatResident resident({"MW_TEST_NARROW_LOOPBACK=1"});  // peers from 127.0.0.2 play the network
  const std::string tag = std::to_string(resident.port());
  // No script yet, then a program that does not exist: refused at once.
  Answer refused = resident.Post("/arena/lanes?action=start");
  EXPECT_EQ(refused.status, "500 Internal Server Error");
  EXPECT_EQ(refused.body, "{\"ok\":false,\"error\":\"launch failed (err 2): sh arena/qwen_lanes.sh\"}");
  resident.Put(".Marrowin/Marrowin.cfg", "arena.lanes.cmd=no-such-lanes-program --say \"hi\"\n");
  refused = resident.Post("/arena/lanes?action=start");
  EXPECT_EQ(refused.body,
            "{\"ok\":false,\"error\":\"launch failed (err 2): no-such-lanes-program --say \\\"hi\\\"\"}");
  EXPECT_EQ(resident.Get("/arena/lanes").body,
            "{\"ok\":true,\"running\":false,\"pid\":0,\"startedAt\":0,\"records\":[],\"qa\":[]}");

  resident.Put(".Marrowin/Marrowin.cfg", "# the default command\n");
  resident.Put("arena/qwen_lanes.sh", LanesScript(tag));
  // A FIFO where the output goes would hold the start for ever: refused.
  MakeDirectories(resident.Path(".Marrowin/arena"));
  ASSERT_EQ(mkfifo(resident.Path(".Marrowin/arena/lanes.log").c_str(), 0600), 0);
  EXPECT_EQ(resident.Post("/arena/lanes?action=start").body,
            "{\"ok\":false,\"error\":\"launch failed (err 22): sh arena/qwen_lanes.sh\"}");
  ASSERT_TRUE(RemoveFile(resident.Path(".Marrowin/arena/lanes.log")));
  const int pid = StartLanes(resident);
  testing_proc::ProcInfo info;
  ASSERT_TRUE(testing_proc::ReadInfo(pid, info));
  EXPECT_EQ(info.pgrp, pid);
  EXPECT_EQ(info.session, pid);
  EXPECT_EQ(resident.Post("/arena/lanes?action=start").body,
            "{\"ok\":true,\"running\":true,\"pid\":" + std::to_string(pid) + ",\"note\":\"already running\"}");

  const struct {
    std::string query;
    int records, qa;
  } limits[] = {{"", 0, 0}, {"?tail=3", 3, 0}, {"?tail=9999", 500, 0}, {"?tail=abc&qa=-4", 0, 0},
                {"?qa=3", 0, 6}, {"?qa=999&tail=1", 1, 8}};
  for (const auto& c : limits) {
    const std::string body = resident.Get("/arena/lanes" + c.query).body;
    EXPECT_EQ(body.rfind("{\"ok\":true,\"running\":true,\"pid\":" + std::to_string(pid) + ",\"startedAt\":", 0), 0u);
    const std::string records = body.substr(body.find("\"records\":["), body.find("\"qa\":[") - body.find("\"records\":["));
    const std::string qa = body.substr(body.find("\"qa\":["));
    std::size_t count = 0;
    for (std::size_t at = records.find("{\"n\":"); at != std::string::npos; at = records.find("{\"n\":", at + 1)) ++count;
    EXPECT_EQ(count, static_cast<std::size_t>(c.records)) << c.query;
    count = 0;
    for (std::size_t at = qa.find("{\"f\":"); at != std::string::npos; at = qa.find("{\"f\":", at + 1)) ++count;
    EXPECT_EQ(count, static_cast<std::size_t>(c.qa)) << c.query;
    EXPECT_EQ(qa.find("errors"), std::string::npos);
    EXPECT_EQ(qa.find("misses"), std::string::npos);
    if (c.records == 3) {
      EXPECT_NE(records.find("[{\"n\":598},{\"n\":599},{\"n\":600}]"), std::string::npos);
    }
  }

  // Refusals: no action, an action only in the body, a peer from the network.
  EXPECT_EQ(resident.Post("/arena/lanes").body, "{\"ok\":false,\"error\":\"want action=start|stop\"}");
  EXPECT_EQ(resident.Post("/arena/lanes", "action=stop").status, "400 Bad Request");
  for (const char* method : {"POST", "GET"}) {
    const Answer far = testing_server::Request(resident.port(), method, "/arena/lanes?action=stop", "", "", "127.0.0.2");
    EXPECT_EQ(far.status, "403 Forbidden");
    EXPECT_EQ(far.body, "{\"ok\":false,\"error\":\"lanes control is loopback-only\"}");
  }
  ASSERT_FALSE(LeftOver(pid, tag).empty());

  EXPECT_EQ(resident.Post("/arena/lanes?action=stop").body, "{\"ok\":true,\"running\":false}");
  EXPECT_TRUE(NoneLeft(pid, tag));
  EXPECT_EQ(resident.Post("/arena/lanes?action=stop").body, "{\"ok\":true,\"running\":false,\"note\":\"not running\"}");
}

TEST(ArenaLanes, TheScriptEndsWithTheResidentHoweverItEnds) {
  for (const char* ending : {"shutdown", "SIGTERM", "SIGINT", "SIGKILL"}) {
    ChatResident resident;
    const std::string tag = std::to_string(resident.port());
    resident.Put("arena/qwen_lanes.sh", LanesScript(tag));
    const int pid = StartLanes(resident);
    ASSERT_GT(pid, 0) << ending;
    const std::string how = ending;
    if (how == "shutdown")
      ASSERT_TRUE(testing_mw::StopResident(resident.port(), resident.world().conf()));
    else
      kill(resident.pid(), how == "SIGTERM" ? SIGTERM : how == "SIGINT" ? SIGINT : SIGKILL);
    EXPECT_TRUE(NoneLeft(pid, tag)) << ending;
    for (int left : LeftOver(pid, tag)) kill(left, SIGKILL);  // the test leaves nothing behind either way
  }
}
