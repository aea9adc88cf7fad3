// A path a verb prints is a path the next verb takes, from the same folder:
// two enrolled projects, one resident, the real mw and mw mcp. Listings
// search the caller's project and print names the path verbs take back; a
// bare name that two projects hold is refused by every path verb alike; a
// change written outside is seen by the very next command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../agentproto/mcp_session.h"
#include "../agentproto/rpc_texts.h"
#include "../server/test_server.h"
#include "mw_process.h"

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

std::string ListedRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool ListedHas(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The first "<name>" of the text whose name ends with `tail`: the name a
// find or files line prints.
std::string AngledName(const std::string& text, const std::string& tail) {
  std::size_t open = 0;
  while ((open = text.find('<', open)) != std::string::npos) {
    const std::size_t close = text.find('>', ++open);
    if (close == std::string::npos) break;
    const std::string name = text.substr(open, close - open);
    if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return name;
  }
  return std::string();
}

// The value of the first "uri" member whose text ends with `tail`.
std::string UriEndingWith(const std::string& json, const std::string& tail) {
  std::size_t at = 0;
  while ((at = json.find("\"uri\":\"", at)) != std::string::npos) {
    at += 7;
    const std::size_t end = json.find('"', at);
    const std::string uri = json.substr(at, end - at);
    if (uri.size() >= tail.size() && uri.compare(uri.size() - tail.size(), tail.size(), tail) == 0) return uri;
  }
  return std::string();
}

class ListedNamesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    while (port_ == 9999) port_ = testing_server::FreePort();
    for (const std::string& folder : {pa_ + "/json", pa_ + "/sub", pb_}) std::filesystem::create_directories(folder);
    std::ofstream(pa_ + "/json/decoder.py") << "def decode(): pass\n";
    std::ofstream(pa_ + "/json/__init__.py") << "from .decoder import decode\n";
    std::ofstream(pa_ + "/sub/deep.py") << "deep = 1\n";
    std::ofstream(pa_ + "/notes.md") << "notes of a\n";
    std::ofstream(pb_ + "/notes.md") << "notes of b\n";
  }

  std::string MwIn(const std::string& folder, const std::string& line) {
    world_.SetStartFolder(folder);
    MwRun run = world_.Run(port_, {line});
    EXPECT_TRUE(run.finished) << line << "\n" << run.err;
    return testing_mw::AnswerOf(run);
  }

  // Enrols pa, then pb: pb is the active store, so pa's files are found only
  // when the caller's folder decides.
  bool EnrolBoth() {
    for (const std::string& project : {pa_, pb_}) {
      const std::string reply = MwIn(world_.work(), "enroll " + project);
      if (ListedHas(reply, " of RAM but only ")) return false;
      EXPECT_EQ(reply.rfind("OK: enrolled " + project, 0), 0u) << reply;
    }
    return true;
  }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
  std::string pa_ = world_.work() + "/pa";
  std::string pb_ = world_.work() + "/pb";
};

TEST_F(ListedNamesE2E, WhatFindListsReadsBackFromTheRootAndASubfolder) {
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  struct Row {
    std::string folder;
    std::string decoder;  // the name files/find print for json/decoder.py
    std::string deep;     // ... and for sub/deep.py
  };
  for (const Row& row : std::vector<Row>{{pa_, "json/decoder.py", "sub/deep.py"},
                                         {pa_ + "/json", "decoder.py", "../sub/deep.py"}}) {
    SCOPED_TRACE(row.folder);
    // The front door: files, then fs:cat of what it printed.
    const std::string files = MwIn(row.folder, "files *decoder*");
    EXPECT_EQ(AngledName(files, "decoder.py"), row.decoder) << files;
    EXPECT_EQ(MwIn(row.folder, "fs:cat " + row.decoder), "def decode(): pass\n");
    const std::string deep = MwIn(row.folder, "files *deep*");
    EXPECT_EQ(AngledName(deep, "deep.py"), row.deep) << deep;
    EXPECT_EQ(MwIn(row.folder, "fs:cat " + row.deep), "deep = 1\n");

    // mw mcp started in the folder: find, fs.read of what it printed, then
    // a resource URI from resources/list read back.
    world_.SetStartFolder(row.folder);
    testing_mcp::McpSession session(world_, port_);
    session.Send(testing_rpc::Call("1", "find", R"({"name":"*decoder*"})") + "\n");
    const std::string found = session.ReadLine();
    EXPECT_EQ(AngledName(found, "decoder.py"), row.decoder) << found;
    session.Send(testing_rpc::Call("2", "fs.read", "{\"path\":\"" + row.decoder + "\"}") + "\n");
    const std::string read = session.ReadLine();
    EXPECT_TRUE(ListedHas(read, "def decode(): pass")) << read;
    session.Send(R"({"jsonrpc":"2.0","id":3,"method":"resources/list","params":{}})" "\n");
    const std::string listed = session.ReadLine();
    const std::string uri = UriEndingWith(listed, "json/__init__.py");
    EXPECT_EQ(uri, "mrw:///file/" + pa_ + "/json/__init__.py") << listed;
    session.Send("{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"resources/read\",\"params\":{\"uri\":\"" + uri + "\"}}\n");
    const std::string resource = session.ReadLine();
    EXPECT_TRUE(ListedHas(resource, "from .decoder import decode")) << resource;
    EXPECT_EQ(session.CloseAndWait(), 0);
  }
  // The same URI read through a bridge started outside every project.
  world_.SetStartFolder(world_.work());
  testing_mcp::McpSession outside(world_, port_);
  outside.Send("{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"resources/read\",\"params\":{\"uri\":\"mrw:///file/" + pa_ +
               "/json/__init__.py\"}}\n");
  EXPECT_TRUE(ListedHas(outside.ReadLine(), "from .decoder import decode"));
  EXPECT_EQ(outside.CloseAndWait(), 0);
}

TEST_F(ListedNamesE2E, ANameTwoProjectsHoldIsRefusedByEveryPathVerbOutsideThem) {
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  const std::string outside = world_.work();
  for (const char* line : {"fs:cat notes.md", "fs:rm notes.md", "fs:restore notes.md",
                                  "fs:move notes.md moved.md", "fs:copy notes.md copied.md", "history notes.md",
                                  "diff notes.md 1 2", "fsstat:version notes.md", "fslock:toggle notes.md",
                                  "write notes.md content: overwritten", "fsmk:file notes.md"}) {
    const std::string reply = MwIn(outside, line);
    EXPECT_TRUE(ListedHas(reply, "2 files match 'notes.md'")) << line << "\n" << reply;
    EXPECT_TRUE(ListedHas(reply, pa_ + "/notes.md") && ListedHas(reply, pb_ + "/notes.md")) << line << "\n" << reply;
  }
  EXPECT_EQ(ListedRead(pa_ + "/notes.md"), "notes of a\n");
  EXPECT_EQ(ListedRead(pb_ + "/notes.md"), "notes of b\n");
  for (const char* gone : {"moved.md", "copied.md"}) {
    EXPECT_FALSE(std::filesystem::exists(pa_ + "/" + gone) || std::filesystem::exists(pb_ + "/" + gone)) << gone;
  }
  // A fuller name picks one.
  EXPECT_EQ(MwIn(outside, "fs:cat " + pa_ + "/notes.md"), "notes of a\n");
}

TEST_F(ListedNamesE2E, TheNextCommandSeesAChangeWrittenOutside) {
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  const std::string file = pa_ + "/json/log.txt";
  ASSERT_EQ(MwIn(pa_ + "/json", "write log.txt content: one\n").rfind("OK", 0), 0u);
  struct Row {
    std::string line;      // typed right after the append
    std::string expected;  // in its answer
  };
  unsigned version = 1;
  for (const Row& row : std::vector<Row>{{"diff log.txt 1 2", "more 2"},
                                         {"history log.txt", "v3"},
                                         {"fsstat:version log.txt", "v4"},
                                         {"show changes to log.txt", "more 5"},
                                         {"fsvctl:open <path>log.txt</path><version>6</version>", "more 6"},
                                         {"fs:cat log.txt", "more 7"}}) {
    ++version;
    std::ofstream(file, std::ios::app) << "more " << version << "\n";
    const std::string reply = MwIn(pa_ + "/json", row.line);
    EXPECT_TRUE(ListedHas(reply, row.expected)) << row.line << "\n" << reply;
  }
  // A file made outside is version 1 at once.
  std::ofstream(pa_ + "/json/fresh.txt") << "fresh\n";
  const std::string history = MwIn(pa_ + "/json", "history fresh.txt");
  EXPECT_TRUE(ListedHas(history, "v1")) << history;
}

// A watched file outside every project: its versions are reached by its
// path, absolute or relative to the folder the name is typed in.
TEST_F(ListedNamesE2E, HistoryVerbsReachAWatchedFileByItsPath) {
  const std::string home = world_.work() + "/home";
  std::filesystem::create_directories(home);
  const std::string rc = home + "/.bashrc";
  std::ofstream(rc) << "alias ll=ls\n";
  const std::string watched = MwIn(home, "watch .bashrc");
  ASSERT_EQ(watched.rfind("OK: watching " + rc, 0), 0u) << watched;
  std::ofstream(rc, std::ios::app) << "export EDITOR=vi\n";
  // The watch archives the prior bytes on its own; wait for it.
  std::string listed;
  for (int i = 0; i < 200 && !ListedHas(listed, "(1 archived version(s))"); ++i) {
    listed = MwIn(home, "watches");
    if (!ListedHas(listed, "(1 archived version(s))")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ListedHas(listed, "(1 archived version(s))")) << listed;

  for (const std::string& folder : {home, pa_}) {
    SCOPED_TRACE(folder);
    const std::string history = MwIn(folder, "history " + rc);
    EXPECT_TRUE(ListedHas(history, "(2 versions)") && ListedHas(history, "v1") && ListedHas(history, "v2")) << history;
    const std::string diff = MwIn(folder, "diff " + rc + " 1 2");
    EXPECT_TRUE(ListedHas(diff, "[+] export EDITOR=vi")) << diff;
    EXPECT_EQ(MwIn(folder, "fsvctl:open <path>" + rc + "</path><version>1</version>"), "alias ll=ls\n");
  }
  const std::string relative = MwIn(home, "history .bashrc");
  EXPECT_TRUE(ListedHas(relative, "(2 versions)")) << relative;
  EXPECT_EQ(MwIn(home, "unwatch .bashrc").rfind("OK: unwatched " + rc, 0), 0u);
}

}  // namespace
