// The chat's routes through the real mw: a resident in a temporary
// workspace reads a channel log back, creates channels on demand, keeps
// dialog bindings, lists callsigns, and tells a seat that a lock passed to
// it, with the direct-message counter continuing after a restart. Peers
// from 127.0.0.2 stand for outside peers (MW_TEST_NARROW_LOOPBACK=1).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>

#include "../cli/mw_process.h"
#include "../server/test_server.h"
#include "chat_workspace.h"
#include "support/disk_io.h"
#include "support/json.h"

using chat_test::ReadFile;
using chat_test::WriteFile;
using testing_mw::MwRun;
using testing_mw::MwWorld;

namespace {

std::uint16_t TestPort() {
  std::uint16_t port = testing_server::FreePort();
  while (port == 9999) port = testing_server::FreePort();
  return port;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

testing_server::Answer GetFrom(const std::string& from, std::uint16_t port, const std::string& target) {
  platform::Socket socket = platform::ConnectLoopback(port, 5000, from);
  if (!socket.Valid()) return {};
  platform::SendAll(socket, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string answer;
  char buffer[4096];
  long n;
  while ((n = platform::Receive(socket, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  return testing_server::Parse(answer);
}

// "mw boot" as a child of the test, started in the work folder; up once
// /health answers; killed at the end if still running.
class Resident {
 public:
  Resident(const MwWorld& world, std::uint16_t port) {
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = world.Start(world.Args(port, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    for (int i = 0; i < 1200 && ProbeResident(port) != kProbeSameVersion; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Resident() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class ChatE2E : public ::testing::Test {
 protected:
  ChatE2E() { world_.AddEnvironment("MW_TEST_NARROW_LOOPBACK=1"); }

  // The workspace holds ".Marrowin": the data root (--conf) where the
  // resident takes it for the workspace, else the folder it started in.
  // Fixtures go to both; ActiveDotDir() tells, by a log that only the
  // resident writes, which one it used.
  std::vector<std::string> DotDirs() const { return {world_.conf() + "/.Marrowin", world_.work() + "/.Marrowin"}; }
  std::string ActiveDotDir(const std::string& residentsFile) const {
    return std::filesystem::exists(DotDirs()[0] + residentsFile) ? DotDirs()[0] : DotDirs()[1];
  }
  void WriteFixture(const std::string& relative, const std::string& bytes) {
    for (const std::string& dotDir : DotDirs()) {
      ASSERT_TRUE(MakeDirectories(std::filesystem::path(dotDir + relative).parent_path().string()));
      WriteFile(dotDir + relative, bytes);
    }
  }
  void Boot() {
    resident_.reset();
    resident_ = std::make_unique<Resident>(world_, port_);
  }
  void Stop() {
    ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf()));
    resident_.reset();
  }

  std::string Mw(const std::vector<std::string>& words) {
    MwRun run = world_.Run(port_, words);
    EXPECT_TRUE(run.finished) << words.front() << "\n" << run.err;
    // A failed answer is on standard error, with exit status 1.
    EXPECT_EQ(run.exitCode, testing_mw::StatusOfAnswer(run)) << run.err;
    return testing_mw::AnswerOf(run);
  }
  testing_server::Answer Get(const std::string& target) { return testing_server::Request(port_, "GET", target); }
  testing_server::Answer Post(const std::string& target) { return testing_server::Request(port_, "POST", target); }

  // Passes a lock on to the command line's seat "cli": it checks a.txt
  // out, hands it to carol, queues for it, and a forced check-in releases
  // carol's lock to it. Mirrors what two seats do with fsvctl:/fslock:.
  void GrantLockToCli() {
    EXPECT_EQ(Mw({"fsvctl:checkout", "<path>a.txt</path>"}), "OK: checked out a.txt\n");
    EXPECT_EQ(Mw({"fslock:transfer", "a.txt", "carol"}), "OK: transferred lock on a.txt to carol\n");
    EXPECT_TRUE(Contains(Mw({"fsvctl:checkout", "<path>a.txt</path>"}), "queued for the lock"));
    EXPECT_TRUE(Contains(Mw({"fsvctl:checkin", "<path>a.txt</path><content>x</content><dirty>true</dirty>"}),
                         "OK: checked in a.txt"));
  }

  MwWorld world_;
  std::uint16_t port_ = TestPort();
  testing_mw::ResidentGuard guard_{port_, world_.conf()};
  std::unique_ptr<Resident> resident_;
};

}  // namespace

TEST_F(ChatE2E, ChannelsLogsRosterBindingsAndCallsigns) {
  std::string log;
  for (int i = 1; i <= 2500; ++i) {
    log += "{\"seq\":" + std::to_string(i) + ",\"text\":\"r" + std::to_string(i) + "\"}";
    log += i % 3 == 0 ? "\r\n" : "\n";
    if (i % 250 == 0) log += "\n";
  }
  WriteFixture("/chatlogs/general.log", log);
  WriteFixture("/chatlogs/_dm.log", "");
  WriteFixture("/config/bot.cfg", "# callsigns\nAlpha\n\nBravo\n");
  for (const std::string& dotDir : DotDirs()) chmod(dotDir.c_str(), 0755);
  Boot();

  testing_server::Answer tail = Get("/chatlog?tail=5");
  EXPECT_EQ(tail.body,
            "{\"ok\":true,\"channel\":\"general\",\"records\":[{\"seq\":2496,\"text\":\"r2496\"},{\"seq\":2497,"
            "\"text\":\"r2497\"},{\"seq\":2498,\"text\":\"r2498\"},{\"seq\":2499,\"text\":\"r2499\"},{\"seq\":2500,"
            "\"text\":\"r2500\"}]}");
  const std::pair<std::string, size_t> tails[] = {{"0", 1}, {"999", 200}, {"abc", 1}, {"", 40}};
  for (const auto& [value, count] : tails) {
    std::string records = Get("/chatlog?tail=" + value).body;
    EXPECT_EQ(static_cast<size_t>(std::count(records.begin(), records.end(), '{')) - 1, count) << value;
  }
  EXPECT_EQ(Get("/chatlog?channel=No%20Such").body, "{\"ok\":true,\"channel\":\"nosuch\",\"records\":[]}");

  EXPECT_EQ(Get("/channels").body, "{\"ok\":true,\"channels\":[\"general\"]}");
  testing_server::Answer roster = Get("/roster?channel=Ops");
  const std::string dotDir = ActiveDotDir("/chatlogs/ops.log");
  EXPECT_EQ(roster.status, "200 OK");
  EXPECT_EQ(roster.body.rfind("{\"type\":\"roster\",\"channel\":\"ops\",\"users\":[\"operator\"]", 0), 0u)
      << roster.body;
  EXPECT_TRUE(std::filesystem::exists(dotDir + "/chatlogs/ops.log"));
  EXPECT_EQ(Get("/channels").body, "{\"ok\":true,\"channels\":[\"general\",\"ops\"]}");
  Get("/roster?channel=_dm");  // the reserved name is never a channel
  EXPECT_EQ(Get("/channels").body, "{\"ok\":true,\"channels\":[\"general\",\"ops\"]}");

  EXPECT_EQ(Post("/dialog/bind?channel=Ops&ctx=proj&topic=first").body,
            "{\"ok\":true,\"channel\":\"ops\",\"ctx\":\"proj\",\"topic\":\"first\"}");
  EXPECT_EQ(Post("/dialog/bind?channel=ops&ctx=proj&topic=second").status, "200 OK");
  EXPECT_EQ(Post("/dialog/bind?channel=&ctx=c&topic=t").body,
            "{\"ok\":true,\"channel\":\"general\",\"ctx\":\"c\",\"topic\":\"t\"}");
  testing_server::Answer missing = Post("/dialog/bind?channel=x&ctx=c");
  EXPECT_EQ(missing.status, "400 Bad Request");
  EXPECT_EQ(missing.body, "{\"ok\":false,\"error\":\"ctx and topic required\"}");
  EXPECT_EQ(Get("/dialog/bindings").body,
            "{\"ok\":true,\"bindings\":[{\"channel\":\"general\",\"ctx\":\"c\",\"topic\":\"t\"},"
            "{\"channel\":\"ops\",\"ctx\":\"proj\",\"topic\":\"second\"}]}");

  EXPECT_EQ(Get("/console/bots").body,
            "{\"ok\":true,\"bots\":[{\"bot\":\"Alpha\",\"live\":false},{\"bot\":\"Bravo\",\"live\":false}]}");

  // Every chat route refuses a peer outside loopback.
  for (const char* target : {"/channels", "/chatlog", "/roster?channel=x", "/console/bots", "/dialog/bindings",
                             "/dm/thread?a=x&b=y", "/debug/stream"}) {
    testing_server::Answer outside = GetFrom("127.0.0.2", port_, target);
    EXPECT_EQ(outside.status, "403 Forbidden") << target;
  }
  EXPECT_FALSE(std::filesystem::exists(dotDir + "/chatlogs/x.log"));

  // The folders that hold logs and secrets are the user's alone.
  for (const char* folder : {"", "/config", "/chatlogs", "/bots"}) {
    struct stat info {};
    ASSERT_EQ(stat((dotDir + folder).c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
}

// What is planted at a chat log's name (a link to records elsewhere, a
// FIFO) is never read through and never holds the resident: it starts with
// a FIFO as its direct-message log, posts into such channels, answers their
// tails and a thread, and stops.
TEST_F(ChatE2E, LinksAndFifosAtChatLogsAreNeitherReadThroughNorWaitedOn) {
  const std::string outside = world_.work() + "/outside.log";
  WriteFile(outside, "{\"seq\":1,\"kind\":\"dm\",\"ts\":5,\"from\":\"ann\",\"to\":\"bob\",\"text\":\"planted\"}\n");
  const std::string kept = ReadFile(outside);
  std::vector<std::string> fifos;
  for (const std::string& dotDir : DotDirs()) {
    ASSERT_TRUE(MakeDirectories(dotDir + "/chatlogs"));
    ASSERT_EQ(symlink(outside.c_str(), (dotDir + "/chatlogs/linked.log").c_str()), 0);
    for (const char* name : {"/chatlogs/piped.log", "/chatlogs/_dm.log"}) {
      fifos.push_back(dotDir + name);
      ASSERT_EQ(mkfifo(fifos.back().c_str(), 0600), 0);
    }
  }
  Boot();
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       ProbeResident(port_) != kProbeSameVersion && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(ProbeResident(port_), kProbeSameVersion) << "the resident waited on a FIFO at its start";

  for (const char* channel : {"linked", "piped"}) {
    SCOPED_TRACE(channel);
    EXPECT_EQ(Post("/chat/say?bot=ann&channel=" + std::string(channel) + "&text=hello").status, "200 OK");
    const std::string tail = Get("/chatlog?channel=" + std::string(channel)).body;
    EXPECT_EQ(tail.rfind("{\"ok\":true", 0), 0u) << tail;
    EXPECT_FALSE(Contains(tail, "planted")) << tail;
  }
  EXPECT_EQ(Post("/chat/say?bot=ann&dm=bob&text=hi").status, "200 OK");
  EXPECT_EQ(Get("/dm/thread?a=ann&b=bob").body, "{\"ok\":true,\"msgs\":[]}");
  EXPECT_EQ(ReadFile(outside), kept);
  Stop();
  for (const std::string& fifo : fifos) {
    struct stat info {};
    EXPECT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << fifo;
  }
}

TEST_F(ChatE2E, ALockGrantIsADirectMessageWhoseCounterOutlivesARestart) {
  const std::string project = world_.work() + "/locked";
  ASSERT_TRUE(MakeDirectories(project));
  WriteFile(project + "/a.txt", "one\n");
  // 2 lines before the start.
  WriteFixture("/chatlogs/_dm.log", "{\"seq\":1,\"kind\":\"dm\"}\n\n{\"seq\":2,\"kind\":\"dm\"}\r\n");
  Boot();
  const std::string enrolled = Mw({"enroll", project, "watch=off"});
  if (Contains(enrolled, " of RAM but only ")) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(enrolled.rfind("OK: enrolled " + project, 0), 0u) << enrolled;
  GrantLockToCli();
  testing_server::Answer thread = Get("/dm/thread?a=cli&b=server");
  ASSERT_EQ(thread.status, "200 OK");
  EXPECT_TRUE(Contains(thread.body, "{\"seq\":3,\"ts\":")) << thread.body;
  EXPECT_TRUE(Contains(thread.body,
                       "\"kind\":\"dm\",\"from\":\"server\",\"to\":\"cli\",\"text\":\"grant: 'a.txt' is now checked "
                       "out to you\"}"))
      << thread.body;
  EXPECT_EQ(Get("/dm/thread?a=server&b=cli").body, thread.body);
  EXPECT_EQ(Get("/dm/thread?a=server").body, "{\"ok\":true,\"msgs\":[]}");
  const std::string stream = Get("/debug/stream").body;
  EXPECT_TRUE(Contains(stream, "\"bot\":\"server\",\"action\":\"dm>cli\",\"detail\":\"grant: 'a.txt' is now checked "
                               "out to you\"}"))
      << stream;
  const std::string seq = std::to_string(JsonFindInt(stream, "seq", 0));
  EXPECT_EQ(Get("/debug/stream?since=" + seq).body, "{\"ok\":true,\"seq\":" + seq + ",\"events\":[]}");

  // After a restart the next direct message continues the count.
  Stop();
  Boot();
  Mw({"fsvctl:checkin", "<path>a.txt</path><content>y</content>"});  // the cli lets go of its lock
  GrantLockToCli();
  const std::string after = Get("/dm/thread?a=cli&b=server").body;
  EXPECT_TRUE(Contains(after, "{\"seq\":4,\"ts\":")) << after;
}
