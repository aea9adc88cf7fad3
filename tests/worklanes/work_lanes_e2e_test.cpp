// The work lanes as their users reach them: the real mw through a resident
// on a free port, curl on /work, the local road (mw --port 0) on the same
// data root, a restart, a lanes file that cannot be read or written, and
// peers the lanes are not for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/platform/file_size_cap.h"
#include "tests/worklanes/lanes_resident.h"

namespace {

using testing_lanes::LanesResident;

const std::string D = "\xe2\x80\x94";  // the em dash of the replies

// The JSON with every time stamp written as T.
std::string WithoutTimes(const std::string& json) {
  return std::regex_replace(json, std::regex("\"(started|updated)\":[0-9]+"), "\"$1\":T");
}

std::string FreeLane(int id) {
  return "{\"id\":" + std::to_string(id) +
         ",\"busy\":false,\"failed\":false,\"title\":\"\",\"worker\":\"\",\"started\":T,\"updated\":T,\"steps\":[]}";
}

TEST(WorkLanesEndToEnd, TheVerbsAndTheirEdgesThroughTheResident) {
  LanesResident resident;
  struct Step {
    const char* line;
    std::string reply;
  };
  const std::string help =
      "OK: work " + D + " the 5-lane orchestrator. Stack work: one lane per job, next free lane when the rest are "
      "busy.\n  work.add <task>       load the first free lane (one sentence per step; ' | ' also splits)\n"
      "  work / work.status    the step-by-step summary of every lane\n  work.take <n>, <who>  claim lane n\n"
      "  work.done <n>[, note] check off the active step and advance (last step frees the lane)\n"
      "  work.fail <n>, <note> fail the active step (lane parks)\n  work.note <n>, <note> annotate the active step\n"
      "  work.drop <n>         clear lane n\n";
  const std::string noWork7 = "ERROR: no work on lane 7 (work.status lists the lanes, 1-5)";
  const std::vector<Step> steps = {
      {"work", "OK: WORK " + D + " 0/5 lanes busy\n  (all lanes free " + D + " work.add <task> to load one)\n"},
      {"work.add", "ERROR: usage  work.add <task " + D + " one sentence per step, or a | b | c>"},
      {"work.add Write the parser. Test v2.5 of it! Ship it? ok.",
       "OK: lane 1 loaded " + D + " 3 step(s). work.take 1, <who> to claim; work.done 1 checks steps off."},
      {"work.take 1", "OK: lane 1 claimed by (nobody)"},
      {"work.take 1, ada", "OK: lane 1 claimed by ada"},
      {"work.done 1, parsed", "OK: lane 1 step 1/3 done " + D + " next: Test v2.5 of it"},
      {"work.note 1, first try", "OK: noted on lane 1 step 2"},
      {"work.fail 1", "OK: lane 1 step 2 FAILED " + D +
                          " lane parks here (work.drop to clear, or fix and work.done to force past)"},
      {"work.done 1", "OK: lane 1 step 2/3 done " + D + " next: Ship it"},
      {"work.done 1, shipped", "OK: lane 1 COMPLETE (3 steps) " + D + " lane is free again"},
      {"work.done 1", "ERROR: lane 1 has no active step (work.status)"},
      {"work.fail 1, late", "ERROR: lane 1 has no active step"},
      {"work.note 1, after the fact", "OK: noted on lane 1 step 3"},
      {"work status",
       "OK: WORK " + D + " 0/5 lanes busy\n  lane 1  [done 3/3] Write the parser. Test v2.5 of it! Ship it? ok. " +
           D + " ada (just now)\n     [x] 1. Write the parser   -- parsed\n     [x] 2. Test v2.5 of it\n"
           "     [x] 3. Ship it   -- after the fact\n  (5 lane(s) free " + D + " work.add stacks more)\n"},
      {"work.add Hi.", "OK: lane 1 loaded " + D + " 1 step(s). work.take 1, <who> to claim; work.done 1 checks steps off."},
      {"work.add | a || b |", "OK: lane 2 loaded " + D + " 2 step(s). work.take 2, <who> to claim; work.done 2 checks steps off."},
      {"work.add three", "OK: lane 3 loaded " + D + " 1 step(s). work.take 3, <who> to claim; work.done 3 checks steps off."},
      {"work.add four", "OK: lane 4 loaded " + D + " 1 step(s). work.take 4, <who> to claim; work.done 4 checks steps off."},
      {"work.add five", "OK: lane 5 loaded " + D + " 1 step(s). work.take 5, <who> to claim; work.done 5 checks steps off."},
      {"work.add six", "ERROR: all 5 lanes are busy " + D + " work.status to see them, work.drop <n> to free one"},
      {"work.list",
       "OK: WORK " + D + " 5/5 lanes busy\n  lane 1  [running 0/1] Hi. (just now)\n     [>] 1. Hi.\n"
       "  lane 2  [running 0/2]   a    b   (just now)\n     [>] 1. a\n     [ ] 2. b\n"
       "  lane 3  [running 0/1] three (just now)\n     [>] 1. three\n"
       "  lane 4  [running 0/1] four (just now)\n     [>] 1. four\n"
       "  lane 5  [running 0/1] five (just now)\n     [>] 1. five\n"},
      {"work.drop 7", noWork7},
      {"work.take 0, x", "ERROR: no work on lane 0 (work.status lists the lanes, 1-5)"},
      {"work.take -3, x", "ERROR: no work on lane -3 (work.status lists the lanes, 1-5)"},
      {"work.take three, x", "ERROR: no work on lane 0 (work.status lists the lanes, 1-5)"},
      {"work.take 99999999999, x", "ERROR: no work on lane 2147483647 (work.status lists the lanes, 1-5)"},
      {"work.drop 5", "OK: lane 5 cleared"},
      {"work.drop 5", "OK: lane 5 cleared"},
      {"work.note 5, x", "ERROR: no work on lane 5 (work.status lists the lanes, 1-5)"},
      {"work.bogus", "ERROR: unknown work verb 'bogus'\n" + help},
      {"work ?", help},
  };
  for (const Step& step : steps) {
    std::string expected = step.reply;
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(resident.Mw(step.line), expected) << step.line;
  }
}

TEST(WorkLanesEndToEnd, EveryDoorAndRoadSharesTheLanesAcrossARestart) {
  LanesResident resident;
  EXPECT_EQ(resident.Mw("work.add Plan it. Build it."),
            "OK: lane 1 loaded " + D + " 2 step(s). work.take 1, <who> to claim; work.done 1 checks steps off.");
  EXPECT_EQ(resident.Curl({"-X", "POST", resident.Url("/work?op=take&lane=1&text=bob%20b")}),
            "{\"ok\":true,\"msg\":\"OK: lane 1 claimed by bob b\"} 200");
  // The local road, on the same data root, sees the resident's lane and
  // changes it; the resident sees that change.
  EXPECT_EQ(resident.Mw("work.done 1, planned", 0), "OK: lane 1 step 1/2 done " + D + " next: Build it");
  const std::string status = resident.Mw("work.status");
  EXPECT_EQ(status, "OK: WORK " + D + " 1/5 lanes busy\n  lane 1  [running 1/2] Plan it. Build it. " + D +
                        " bob b (just now)\n     [x] 1. Plan it   -- planned\n     [>] 2. Build it\n  (4 lane(s) "
                        "free " + D + " work.add stacks more)");
  const std::string json =
      "{\"ok\":true,\"max\":5,\"lanes\":[{\"id\":1,\"busy\":true,\"failed\":false,\"title\":\"Plan it. Build it.\","
      "\"worker\":\"bob b\",\"started\":T,\"updated\":T,\"steps\":[{\"text\":\"Plan it\",\"st\":\"x\",\"note\":"
      "\"planned\"},{\"text\":\"Build it\",\"st\":\">\",\"note\":\"\"}]}," +
      FreeLane(2) + "," + FreeLane(3) + "," + FreeLane(4) + "," + FreeLane(5) + "]} 200";
  EXPECT_EQ(WithoutTimes(resident.Curl({resident.Url("/work")})), json);

  ASSERT_TRUE(resident.Stop());
  EXPECT_EQ(resident.Mw("work.status", 0), status);  // the local road alone
  resident.Start();
  EXPECT_EQ(resident.Mw("work.status"), status);
  EXPECT_EQ(WithoutTimes(resident.Curl({resident.Url("/work")})), json);

  // The operations are named exactly, and only by the query.
  const std::string wrongOp = "{\"ok\":false,\"msg\":\"ERROR: want op=add|done|fail|note|take|drop\"} 200";
  EXPECT_EQ(resident.Curl({"-X", "POST", resident.Url("/work?op=ADD&text=x")}), wrongOp);
  EXPECT_EQ(resident.Curl({"-X", "POST", "--data", "op=add&text=x", resident.Url("/work")}), wrongOp);
  EXPECT_EQ(resident.Curl({"-X", "POST", resident.Url("/work?op=drop&lane=9")}),
            "{\"ok\":false,\"msg\":\"ERROR: no work on lane 9 (work.status lists the lanes, 1-5)\"} 200");

  // Lanes are private: another host, or a page of another origin, neither
  // reads nor changes them.
  const std::string refused = "{\"ok\":false,\"error\":\"work control is loopback-only\"} 403";
  EXPECT_EQ(resident.Curl({"--interface", "127.0.0.2", resident.Url("/work")}), refused);
  EXPECT_EQ(resident.Curl({"--interface", "127.0.0.2", "-X", "POST", resident.Url("/work?op=drop&lane=1")}), refused);
  for (const std::vector<std::string>& headers :
       {std::vector<std::string>{"-H", "Origin: http://evil.example"},
        std::vector<std::string>{"-H", "Host: evil.example"}, std::vector<std::string>{"-H", "Sec-Fetch-Site: cross-site"}}) {
    for (const char* method : {"GET", "POST"}) {
      std::vector<std::string> args = headers;
      args.insert(args.end(), {"-X", method, resident.Url("/work?op=drop&lane=1")});
      const std::string answer = resident.Curl(args);
      EXPECT_EQ(answer.substr(answer.size() - 4), " 403") << headers[1] << " " << method;
    }
  }
  EXPECT_EQ(resident.Mw("work.status"), status);
}

TEST(WorkLanesEndToEnd, ConcurrentRoadsNeverDropEachOthersLanes) {
  LanesResident resident;
  std::vector<std::thread> writers;
  std::vector<std::string> replies(5);
  for (int i = 0; i < 5; ++i) {
    writers.emplace_back([&, i] {
      const std::string line = "work.add job" + std::to_string(i);
      replies[i] = i == 4 ? resident.Curl({"-X", "POST", resident.Url("/work?op=add&text=job4")})
                          : resident.Mw(line, i % 2 == 0 ? resident.port() : 0);
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (const std::string& reply : replies) EXPECT_NE(reply.find("OK: lane "), std::string::npos) << reply;
  const std::string status = resident.Mw("work.status");
  EXPECT_NE(status.find("5/5 lanes busy"), std::string::npos) << status;
  for (int i = 0; i < 5; ++i) EXPECT_NE(status.find("] job" + std::to_string(i) + " ("), std::string::npos) << status;
  EXPECT_EQ(resident.Mw("work.status", 0), status);
}

TEST(WorkLanesEndToEnd, ALanesFileThatCannotBeReadIsNeverOverwritten) {
  LanesResident resident;
  ASSERT_TRUE(resident.Stop());
  const std::string file = resident.lanesFile();
  ASSERT_EQ(resident.Mw("work.add first", 0).substr(0, 15), "OK: lane 1 load");
  const std::string folder = file.substr(0, file.rfind('/'));

  struct Case {
    const char* name;
    std::function<void()> plant;        // makes the file unusable
    platform::FileKind kindAfter;       // what must still stand there
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, platform::FileKind::Other},
      {"a folder", [&] { ASSERT_EQ(mkdir(file.c_str(), 0700), 0); }, platform::FileKind::Dir},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(file);
    c.plant();
    const std::string reply = resident.Mw("work.add second", 0);
    EXPECT_EQ(reply.substr(0, 15), "OK: lane 1 load") << c.name;
    EXPECT_NE(reply.find("\nWARNING: " + file + " is left untouched"), std::string::npos) << c.name << reply;
    EXPECT_EQ(platform::Lstat(file).kind, c.kindAfter) << c.name;
    std::filesystem::remove_all(file);
  }

  // A save that fails (the new file cannot be written whole, as on a full
  // disk: the cap passes to the mw started here) says so and leaves the
  // file as it was.
  ASSERT_EQ(resident.Mw("work.add kept", 0).substr(0, 15), "OK: lane 1 load");
  std::string before;
  ASSERT_TRUE(platform::ReadWholeFile(file, before).ok());
  std::string reply;
  {
    const testing_files::FileSizeCap cap(before.size());
    reply = resident.Mw("work.add lost", 0);
  }
  EXPECT_NE(reply.find("\nWARNING: work lanes not saved to " + file), std::string::npos) << reply;
  std::string after;
  ASSERT_TRUE(platform::ReadWholeFile(file, after).ok());
  EXPECT_EQ(after, before);
  EXPECT_EQ(folder, resident.conf() + "/.Marrowin");
}

}  // namespace
