// Two enrolled projects, one resident: what a caller types in one project
// lands in that project, whichever of them is the active store, through the
// front door (mw run in the project's folder) and through mw mcp started
// there (the bridge sends its folder along). A path a verb prints is a path
// the next verb takes from the same folder; a bare name both projects hold
// is refused by every path verb alike; a change written outside is seen by
// the very next command; a watched file's versions are reached by its path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../agentproto/mcp_session.h"
#include "../agentproto/rpc_texts.h"
#include "../server/test_server.h"
#include "mw_process.h"

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

std::string CallerFolderRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool CallerFolderHas(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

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

// The names of the file rows ("  f  v<N>\t<name>") of a listing, also when
// the listing arrives inside a JSON string (its tabs and line ends escaped).
std::vector<std::string> RowNames(std::string text) {
  for (const auto& [escaped, byte] : {std::pair<std::string, char>{"\\t", '\t'}, {"\\n", '\n'}}) {
    for (std::size_t at = 0; (at = text.find(escaped, at)) != std::string::npos;) text.replace(at, 2, 1, byte);
  }
  std::vector<std::string> names;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    if (line.rfind("  f  v", 0) == 0 && tab != std::string::npos) names.push_back(line.substr(tab + 1));
  }
  return names;
}

class CallerFolderE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    while (port_ == 9999) port_ = testing_server::FreePort();
    std::filesystem::create_directories(pa_ + "/notes");
    std::filesystem::create_directories(pb_ + "/notes");
    std::ofstream(pa_ + "/notes/plan.md") << "plan of a\n";
    std::ofstream(pb_ + "/notes/plan.md") << "plan of b\n";
  }

  // The answer of `mw <words>` typed in the folder.
  std::string MwIn(const std::string& folder, const std::vector<std::string>& words) {
    world_.SetStartFolder(folder);
    MwRun run = world_.Run(port_, words);
    EXPECT_TRUE(run.finished) << words.front() << "\n" << run.err;
    return testing_mw::AnswerOf(run);
  }

  // Enrols pa, then pb (pb is the active store from then on).
  bool EnrolBoth() {
    for (const std::string& project : {pa_, pb_}) {
      const std::string reply = MwIn(world_.work(), {"enroll", project});
      if (CallerFolderHas(reply, " of RAM but only ")) return false;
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

TEST_F(CallerFolderE2E, EachProjectsWritesReadsAndHistoryLandInIt) {
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";

  const std::string written = MwIn(pa_, {"write notes/cli.md content: from cli"});
  EXPECT_EQ(written.rfind("OK: created file notes/cli.md v1 (in " + pa_ + ")", 0), 0u) << written;
  EXPECT_EQ(CallerFolderRead(pa_ + "/notes/cli.md"), "from cli");
  EXPECT_FALSE(std::filesystem::exists(pb_ + "/notes/cli.md"));
  EXPECT_EQ(MwIn(pb_, {"write notes/cli.md content: from b"}).rfind("OK: created file notes/cli.md v1 (in " + pb_, 0),
            0u);
  EXPECT_EQ(CallerFolderRead(pb_ + "/notes/cli.md"), "from b");

  // A second write in pa is a new version of pa's file, not of pb's.
  const std::string again = MwIn(pa_, {"write notes/cli.md content: from cli again"});
  EXPECT_TRUE(CallerFolderHas(again, "v2 (in " + pa_ + ")")) << again;
  EXPECT_EQ(CallerFolderRead(pb_ + "/notes/cli.md"), "from b");

  // Reading, history and a removal follow the folder too, also from below
  // the project's root.
  EXPECT_EQ(MwIn(pa_, {"fs:cat notes/plan.md"}), "plan of a\n");
  EXPECT_EQ(MwIn(pa_ + "/notes", {"fs:cat plan.md"}), "plan of a\n");
  EXPECT_EQ(MwIn(pb_, {"fs:cat notes/plan.md"}), "plan of b\n");
  const std::string history = MwIn(pa_, {"history notes/cli.md"});
  EXPECT_TRUE(CallerFolderHas(history, "v2")) << history;
  EXPECT_EQ(MwIn(pb_, {"fsstat:version notes/cli.md"}), "OK: notes/cli.md v1\n");
  EXPECT_EQ(MwIn(pa_ + "/notes", {"fs:rm plan.md"}).rfind("OK", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(pa_ + "/notes/plan.md"));
  EXPECT_EQ(CallerFolderRead(pb_ + "/notes/plan.md"), "plan of b\n");

  // Outside every project a write goes to the active store (pb) as typed.
  EXPECT_EQ(MwIn(world_.work(), {"fsmk:file notes/out.md <content>out</content>"}).rfind("OK", 0), 0u);
  EXPECT_EQ(CallerFolderRead(pb_ + "/notes/out.md"), "out");
}

TEST_F(CallerFolderE2E, NamesThatLeaveEveryProjectAreRefusedWithTheRootsNamed) {
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  const std::string refused = "lies outside every enrolled project (" + pa_ + ", " + pb_ + ")";
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"fsmk:file ../escaped.md"},
           {"write ../escaped.md content: x"},
           {"fs:cat ../../escaped.md"},
           {"fs:copy notes/plan.md ../escaped.md"},
       }) {
    const std::string reply = MwIn(pa_, words);
    EXPECT_TRUE(CallerFolderHas(reply, refused)) << words.front() << "\n" << reply;
  }
  EXPECT_FALSE(std::filesystem::exists(world_.work() + "/escaped.md"));
  EXPECT_FALSE(std::filesystem::exists(pb_ + "/escaped.md"));
  // ".." that stays inside the project is fine.
  EXPECT_EQ(MwIn(pa_ + "/notes", {"fs:cat ../notes/plan.md"}), "plan of a\n");
}

TEST_F(CallerFolderE2E, InnermostProjectAndLinkedFoldersDecide) {
  const std::string inner = pa_ + "/inner";
  std::filesystem::create_directories(inner);
  std::filesystem::create_directory_symlink(pb_, world_.work() + "/to-b");
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  const std::string enrolled = MwIn(world_.work(), {"enroll", inner});
  ASSERT_EQ(enrolled.rfind("OK: enrolled", 0), 0u) << enrolled;
  MwIn(world_.work(), {"enroll", pb_});  // pb is the active store again

  EXPECT_EQ(MwIn(inner, {"fsmk:file n.md <content>in inner</content>"}).rfind("OK: created file n.md v1", 0), 0u);
  EXPECT_EQ(CallerFolderRead(inner + "/n.md"), "in inner");
  EXPECT_EQ(MwIn(inner, {"fsstat:version n.md"}), "OK: n.md v1\n");

  // A caller whose folder is reached through a link works in the project
  // the link leads to.
  EXPECT_EQ(MwIn(world_.work() + "/to-b/notes", {"fs:cat plan.md"}), "plan of b\n");
}

TEST_F(CallerFolderE2E, McpWritesLandInTheProjectTheBridgeWasStartedIn) {
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  world_.SetStartFolder(pa_);
  testing_mcp::McpSession session(world_, port_);
  session.Send(testing_rpc::Call("1", "fs.write", R"({"path":"notes/mcp.md","content":"from mcp"})") + "\n");
  const std::string reply = session.ReadLine();
  EXPECT_TRUE(CallerFolderHas(reply, "OK: created file notes/mcp.md v1 (in " + pa_ + ")")) << reply;
  EXPECT_EQ(CallerFolderRead(pa_ + "/notes/mcp.md"), "from mcp");
  EXPECT_FALSE(std::filesystem::exists(pb_ + "/notes/mcp.md"));

  session.Send(testing_rpc::Call("2", "fs.write", R"({"path":"notes/mcp.md","content":"again"})") + "\n");
  EXPECT_TRUE(CallerFolderHas(session.ReadLine(), "v2")) << "second write";
  session.Send(testing_rpc::Call("3", "fs.read", R"({"path":"notes/plan.md"})") + "\n");
  EXPECT_TRUE(CallerFolderHas(session.ReadLine(), "plan of a"));
  EXPECT_EQ(session.CloseAndWait(), 0);
  EXPECT_EQ(CallerFolderRead(pa_ + "/notes/mcp.md"), "again");
}

TEST_F(CallerFolderE2E, WhatFindListsReadsBackFromTheRootAndASubfolder) {
  for (const std::string& folder : {pa_ + "/json", pa_ + "/sub"}) std::filesystem::create_directories(folder);
  std::ofstream(pa_ + "/json/decoder.py") << "def decode(): pass\n";
  std::ofstream(pa_ + "/json/__init__.py") << "from .decoder import decode\n";
  std::ofstream(pa_ + "/sub/deep.py") << "deep = 1\n";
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
    const std::string files = MwIn(row.folder, {"files *decoder*"});
    EXPECT_EQ(AngledName(files, "decoder.py"), row.decoder) << files;
    EXPECT_EQ(MwIn(row.folder, {"fs:cat " + row.decoder}), "def decode(): pass\n");
    const std::string deep = MwIn(row.folder, {"files *deep*"});
    EXPECT_EQ(AngledName(deep, "deep.py"), row.deep) << deep;
    EXPECT_EQ(MwIn(row.folder, {"fs:cat " + row.deep}), "deep = 1\n");

    // mw mcp started in the folder: find, fs.read of what it printed, then
    // a resource URI from resources/list read back.
    world_.SetStartFolder(row.folder);
    testing_mcp::McpSession session(world_, port_);
    session.Send(testing_rpc::Call("1", "find", R"({"name":"*decoder*"})") + "\n");
    const std::string found = session.ReadLine();
    EXPECT_EQ(AngledName(found, "decoder.py"), row.decoder) << found;
    session.Send(testing_rpc::Call("2", "fs.read", "{\"path\":\"" + row.decoder + "\"}") + "\n");
    const std::string read = session.ReadLine();
    EXPECT_TRUE(CallerFolderHas(read, "def decode(): pass")) << read;
    session.Send(R"({"jsonrpc":"2.0","id":3,"method":"resources/list","params":{}})" "\n");
    const std::string listed = session.ReadLine();
    const std::string uri = UriEndingWith(listed, "json/__init__.py");
    EXPECT_EQ(uri, "mrw:///file/" + pa_ + "/json/__init__.py") << listed;
    session.Send("{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"resources/read\",\"params\":{\"uri\":\"" + uri + "\"}}\n");
    const std::string resource = session.ReadLine();
    EXPECT_TRUE(CallerFolderHas(resource, "from .decoder import decode")) << resource;
    EXPECT_EQ(session.CloseAndWait(), 0);
  }
  // The same URI read through a bridge started outside every project.
  world_.SetStartFolder(world_.work());
  testing_mcp::McpSession outside(world_, port_);
  outside.Send("{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"resources/read\",\"params\":{\"uri\":\"mrw:///file/" + pa_ +
               "/json/__init__.py\"}}\n");
  EXPECT_TRUE(CallerFolderHas(outside.ReadLine(), "from .decoder import decode"));
  EXPECT_EQ(outside.CloseAndWait(), 0);
}

TEST_F(CallerFolderE2E, EveryNameAListingPrintsReadsBackFromTheSameFolder) {
  std::filesystem::create_directories(pa_ + "/json");
  std::ofstream(pa_ + "/json/decoder.py") << "def decode(): pass\n";
  std::ofstream(pa_ + "/top.md") << "top\n";
  // pb is the active store: a listing without a path lists the caller's
  // project all the same.
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  struct Row {
    std::string folder;
    std::string listing;
    std::vector<std::string> names;  // in key order
  };
  const std::vector<std::string> fromRoot = {"json/decoder.py", "notes/plan.md", "top.md"};
  const std::vector<std::string> fromJson = {"decoder.py", "../notes/plan.md", "../top.md"};
  const std::vector<Row> rows = {
      {pa_, "ls", fromRoot},
      {pa_, "dir", fromRoot},
      {pa_, "fsstat:paths", fromRoot},
      {pa_, "ls json", {"json/decoder.py"}},
      {pa_ + "/json", "ls", fromJson},
      {pa_ + "/json", "fsstat:paths", fromJson},
      {pa_ + "/json", "ls .", {"decoder.py"}},
      {pa_ + "/json", "ls ..", fromJson},
      {pa_ + "/json", "ls " + pb_, {"../../pb/notes/plan.md"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder + ": " + row.listing);
    const std::string listing = MwIn(row.folder, {row.listing});
    EXPECT_EQ(RowNames(listing), row.names) << listing;
    for (const std::string& name : RowNames(listing)) {
      const std::string disk = CallerFolderRead((std::filesystem::path(row.folder) / name).lexically_normal());
      EXPECT_EQ(MwIn(row.folder, {"fs:cat " + name}), disk) << name;
    }
  }
  // mw mcp started in the folder: fs.list, then fs.read of every name.
  for (const std::string& folder : {pa_, pa_ + "/json"}) {
    SCOPED_TRACE("mcp in " + folder);
    world_.SetStartFolder(folder);
    testing_mcp::McpSession session(world_, port_);
    session.Send(testing_rpc::Call("1", "fs.list", "{}") + "\n");
    const std::string listed = session.ReadLine();
    EXPECT_EQ(RowNames(listed), folder == pa_ ? fromRoot : fromJson) << listed;
    int id = 2;
    for (const std::string& name : RowNames(listed)) {
      session.Send(testing_rpc::Call(std::to_string(id++), "fs.read", "{\"path\":\"" + name + "\"}") + "\n");
      const std::string read = session.ReadLine();
      const std::string disk = CallerFolderRead((std::filesystem::path(folder) / name).lexically_normal());
      EXPECT_TRUE(CallerFolderHas(read, disk.substr(0, disk.size() - 1))) << name << "\n" << read;
    }
    EXPECT_EQ(session.CloseAndWait(), 0);
  }
}

// A pattern is matched against the names a listing prints, so the glob a
// caller types from a folder is one of the names it sees there.
TEST_F(CallerFolderE2E, APatternMatchesTheNamesTheListingPrints) {
  std::filesystem::create_directories(pa_ + "/json");
  std::ofstream(pa_ + "/json/decoder.py") << "def decode(): pass\n";
  std::ofstream(pa_ + "/top.md") << "top\n";
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  const std::string json = pa_ + "/json";
  struct Row {
    std::string folder;
    std::string line;
    std::vector<std::string> names;  // the rows, or the "<name>" of each match
  };
  const std::vector<Row> rows = {
      {json, "fsstat:paths decoder.py", {"decoder.py"}},
      {json, "fsstat:paths ../*.md", {"../notes/plan.md", "../top.md"}},
      {json, "fsstat:paths json/*", {}},
      {pa_, "fsstat:paths json/*", {"json/decoder.py"}},
      {json, "files decoder.py", {"decoder.py"}},
      {json, "files ../top.md", {"../top.md"}},
      {json, "files json/*", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder + ": " + row.line);
    const std::string reply = MwIn(row.folder, {row.line});
    if (row.line.rfind("files", 0) == 0 && row.names.empty()) {
      EXPECT_TRUE(CallerFolderHas(reply, "OK: no match")) << reply;
    } else if (row.line.rfind("files", 0) == 0) {
      EXPECT_EQ(AngledName(reply, row.names.front()), row.names.front()) << reply;
    } else {
      EXPECT_EQ(RowNames(reply), row.names) << reply;
    }
  }
  // The MCP tools that take a pattern, from the same folder.
  world_.SetStartFolder(json);
  testing_mcp::McpSession session(world_, port_);
  session.Send(testing_rpc::Call("1", "fs.list", R"({"glob":"decoder.py"})") + "\n");
  const std::string listed = session.ReadLine();
  EXPECT_EQ(RowNames(listed), std::vector<std::string>{"decoder.py"}) << listed;
  session.Send(testing_rpc::Call("2", "find", R"({"name":"../top.md"})") + "\n");
  const std::string found = session.ReadLine();
  EXPECT_EQ(AngledName(found, "top.md"), "../top.md") << found;
  EXPECT_EQ(session.CloseAndWait(), 0);
}

// The stored action records a client is offered as prompts are the
// "action_<name>.md" files at the root of its project, from any folder of
// it, and prompts/get reads the very file prompts/list offered.
TEST_F(CallerFolderE2E, PromptsListAndReadTheActionRecordsAtTheProjectsRoot) {
  std::filesystem::create_directories(pa_ + "/json");
  std::ofstream(pa_ + "/action_greet.md") << "---\nname: action_greet\n---\nfs:cat top.md\n";
  std::ofstream(pa_ + "/json/action_decoy.md") << "---\nname: action_decoy\n---\nfs:cat nothing\n";
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  for (const std::string& folder : {pa_, pa_ + "/json"}) {
    SCOPED_TRACE(folder);
    world_.SetStartFolder(folder);
    testing_mcp::McpSession session(world_, port_);
    session.Send(R"({"jsonrpc":"2.0","id":1,"method":"prompts/list","params":{}})" "\n");
    const std::string listed = session.ReadLine();
    EXPECT_TRUE(CallerFolderHas(listed, "{\"name\":\"greet\",")) << listed;
    EXPECT_FALSE(CallerFolderHas(listed, "decoy")) << listed;
    session.Send(R"({"jsonrpc":"2.0","id":2,"method":"prompts/get","params":{"name":"greet"}})" "\n");
    const std::string greet = session.ReadLine();
    EXPECT_TRUE(CallerFolderHas(greet, "fs:cat top.md")) << greet;
    session.Send(R"({"jsonrpc":"2.0","id":3,"method":"prompts/get","params":{"name":"decoy"}})" "\n");
    const std::string decoy = session.ReadLine();
    EXPECT_TRUE(CallerFolderHas(decoy, "unknown prompt: decoy")) << decoy;
    EXPECT_EQ(session.CloseAndWait(), 0);
  }
}

// The prompts reach the records at a project's root from the root and
// from a folder in it, whatever the project's folder is called: two blanks
// (read as the project pa were the listing's header cut at them), the
// header's own words around another folder's path, odd bytes. Replay finds
// the same records there.
TEST_F(CallerFolderE2E, PromptsFindTheRecordsWhateverTheProjectsFolderIsCalled) {
  std::ofstream(pa_ + "/action_r0.md") << "---\nname: action_r0\n---\nfs:cat in-pa\n";
  const std::vector<std::string> projects = {pa_ + "  b", world_.work() + "/pc  (names from " + pa_ + ")  matching x",
                                             world_.work() + "/pd \xff\xc3\xa9)  (names from \\ e"};
  for (std::size_t i = 0; i < projects.size(); ++i) {
    std::filesystem::create_directories(projects[i] + "/sub");
    const std::string name = "r" + std::to_string(i + 1);
    std::ofstream(projects[i] + "/action_" + name + ".md") << "---\nname: action_" + name + "\n---\nfs:cat in-" + name + "\n";
  }
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  for (const std::string& project : projects) {
    const std::string reply = MwIn(world_.work(), {"enroll", project});
    ASSERT_EQ(reply.rfind("OK: enrolled " + project, 0), 0u) << reply;
  }
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const std::string name = "r" + std::to_string(i + 1);
    for (const std::string& folder : {projects[i], projects[i] + "/sub"}) {
      SCOPED_TRACE(folder);
      world_.SetStartFolder(folder);
      testing_mcp::McpSession session(world_, port_);
      session.Send(R"({"jsonrpc":"2.0","id":1,"method":"prompts/list","params":{}})" "\n");
      const std::string listed = session.ReadLine();
      EXPECT_TRUE(CallerFolderHas(listed, "{\"name\":\"" + name + "\",")) << listed;
      EXPECT_FALSE(CallerFolderHas(listed, "{\"name\":\"r0\",")) << listed;
      session.Send(R"({"jsonrpc":"2.0","id":2,"method":"prompts/get","params":{"name":")" + name + "\"}}\n");
      const std::string got = session.ReadLine();
      EXPECT_TRUE(CallerFolderHas(got, "fs:cat in-" + name)) << got;
      session.Send(R"({"jsonrpc":"2.0","id":3,"method":"prompts/get","params":{"name":"r0"}})" "\n");
      EXPECT_TRUE(CallerFolderHas(session.ReadLine(), "unknown prompt: r0"));
      EXPECT_EQ(session.CloseAndWait(), 0);
      EXPECT_FALSE(CallerFolderHas(MwIn(folder, {"fssys:actionrun " + name}), "no action named"));
    }
  }
}

// An action promoted from any folder of a project, the active store or
// another, is the record at that project's root: replay, a second
// promotion and the MCP prompts all find it from any other folder of the
// project, and another project never sees it.
TEST_F(CallerFolderE2E, EveryActionVerbFindsTheRecordAtTheProjectsRoot) {
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  struct Row {
    std::string project;     // pb is the active store
    std::string promotedIn;  // outside every project: the active store's
    std::string lookedIn;
    std::string other;       // the other project
  };
  const std::vector<Row> rows = {{pa_, pa_ + "/notes", pa_, pb_},
                                 {pa_, pa_, pa_ + "/notes", pb_},
                                 {pb_, pb_ + "/notes", pb_, pa_},
                                 {pb_, pb_, pb_ + "/notes", pa_},
                                 {pb_, world_.work(), pb_ + "/notes", pa_}};
  int n = 0;
  for (const Row& row : rows) {
    const std::string name = "act" + std::to_string(++n);
    SCOPED_TRACE(name + " promoted in " + row.promotedIn + ", looked for in " + row.lookedIn);
    // The action's one line reads a file by its full path, so it answers the
    // same from any folder.
    ASSERT_EQ(MwIn(row.promotedIn, {"fs:cat " + pa_ + "/notes/plan.md"}), "plan of a\n");
    const std::string turns = MwIn(row.promotedIn, {"fssys:turns"});
    const std::size_t seqAt = turns.find(", seq ");
    ASSERT_NE(seqAt, std::string::npos) << turns;
    const std::string seq = std::to_string(std::stoi(turns.substr(seqAt + 6)));
    const std::string promoted = MwIn(row.promotedIn, {"fssys:promote " + name + " " + seq + " " + seq});
    ASSERT_EQ(promoted.rfind("OK: action '" + name + "' promoted", 0), 0u) << promoted;

    const std::string file = "/action_" + name + ".md";
    EXPECT_TRUE(std::filesystem::exists(row.project + file));
    EXPECT_FALSE(std::filesystem::exists(row.promotedIn + file) && row.promotedIn != row.project);
    EXPECT_FALSE(std::filesystem::exists(row.other + file));

    EXPECT_EQ(MwIn(row.lookedIn, {"fssys:actionrun " + name}), "plan of a\n");
    EXPECT_TRUE(CallerFolderHas(MwIn(row.lookedIn, {"fssys:promote " + name + " " + seq + " " + seq}),
                                "ERROR: action '" + name + "' already exists"));
    EXPECT_EQ(MwIn(row.other, {"fssys:actionrun " + name}), "ERROR: no action named '" + name + "' (promote one first)\n");

    world_.SetStartFolder(row.lookedIn);
    testing_mcp::McpSession session(world_, port_);
    session.Send(R"({"jsonrpc":"2.0","id":1,"method":"prompts/list","params":{}})" "\n");
    const std::string listed = session.ReadLine();
    EXPECT_TRUE(CallerFolderHas(listed, "{\"name\":\"" + name + "\",")) << listed;
    session.Send(R"({"jsonrpc":"2.0","id":2,"method":"prompts/get","params":{"name":")" + name + "\"}}\n");
    const std::string got = session.ReadLine();
    EXPECT_TRUE(CallerFolderHas(got, "fs:cat " + pa_ + "/notes/plan.md")) << got;
    EXPECT_EQ(session.CloseAndWait(), 0);
  }
}

TEST_F(CallerFolderE2E, ANameTwoProjectsHoldIsRefusedByEveryPathVerbOutsideThem) {
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  const std::string outside = world_.work();
  for (const char* line :
       {"fs:cat notes/plan.md", "fs:rm notes/plan.md", "fs:restore notes/plan.md", "fs:move notes/plan.md moved.md",
        "fs:copy notes/plan.md copied.md", "history notes/plan.md", "diff notes/plan.md 1 2",
        "fsstat:version notes/plan.md", "fslock:toggle notes/plan.md", "write notes/plan.md content: overwritten",
        "fsmk:file notes/plan.md"}) {
    const std::string reply = MwIn(outside, {line});
    EXPECT_TRUE(CallerFolderHas(reply, "2 files match 'notes/plan.md'")) << line << "\n" << reply;
    EXPECT_TRUE(CallerFolderHas(reply, pa_ + "/notes/plan.md") && CallerFolderHas(reply, pb_ + "/notes/plan.md"))
        << line << "\n" << reply;
  }
  EXPECT_EQ(CallerFolderRead(pa_ + "/notes/plan.md"), "plan of a\n");
  EXPECT_EQ(CallerFolderRead(pb_ + "/notes/plan.md"), "plan of b\n");
  for (const char* gone : {"moved.md", "copied.md"}) {
    EXPECT_FALSE(std::filesystem::exists(pa_ + "/" + gone) || std::filesystem::exists(pb_ + "/" + gone)) << gone;
  }
  // A fuller name picks one.
  EXPECT_EQ(MwIn(outside, {"fs:cat " + pa_ + "/notes/plan.md"}), "plan of a\n");
}

TEST_F(CallerFolderE2E, TheNextCommandSeesAChangeWrittenOutside) {
  std::filesystem::create_directories(pa_ + "/json");
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  const std::string file = pa_ + "/json/log.txt";
  ASSERT_EQ(MwIn(pa_ + "/json", {"write log.txt content: one\n"}).rfind("OK", 0), 0u);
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
    const std::string reply = MwIn(pa_ + "/json", {row.line});
    EXPECT_TRUE(CallerFolderHas(reply, row.expected)) << row.line << "\n" << reply;
  }
  // A file made outside is version 1 at once.
  std::ofstream(pa_ + "/json/fresh.txt") << "fresh\n";
  const std::string history = MwIn(pa_ + "/json", {"history fresh.txt"});
  EXPECT_TRUE(CallerFolderHas(history, "v1")) << history;
}

// A watched file outside every project: its versions are reached by its
// path, absolute or relative to the folder the name is typed in.
TEST_F(CallerFolderE2E, HistoryVerbsReachAWatchedFileByItsPath) {
  const std::string home = world_.work() + "/home";
  std::filesystem::create_directories(home);
  const std::string rc = home + "/.bashrc";
  std::ofstream(rc) << "alias ll=ls\n";
  const std::string watched = MwIn(home, {"watch .bashrc"});
  ASSERT_EQ(watched.rfind("OK: watching " + rc, 0), 0u) << watched;
  std::ofstream(rc, std::ios::app) << "export EDITOR=vi\n";
  // The watch archives the prior bytes on its own; wait for it.
  std::string listed;
  for (int i = 0; i < 200 && !CallerFolderHas(listed, "(1 archived version(s))"); ++i) {
    listed = MwIn(home, {"watches"});
    if (!CallerFolderHas(listed, "(1 archived version(s))")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(CallerFolderHas(listed, "(1 archived version(s))")) << listed;

  for (const std::string& folder : {home, pa_}) {
    SCOPED_TRACE(folder);
    const std::string history = MwIn(folder, {"history " + rc});
    EXPECT_TRUE(CallerFolderHas(history, "(2 versions)") && CallerFolderHas(history, "  v1  ") &&
                CallerFolderHas(history, "  v2  "))
        << history;
    const std::string diff = MwIn(folder, {"diff " + rc + " 1 2"});
    EXPECT_TRUE(CallerFolderHas(diff, "[+] export EDITOR=vi")) << diff;
    EXPECT_EQ(MwIn(folder, {"fsvctl:open <path>" + rc + "</path><version>1</version>"}), "alias ll=ls\n");
  }
  const std::string relative = MwIn(home, {"history .bashrc"});
  EXPECT_TRUE(CallerFolderHas(relative, "(2 versions)")) << relative;
  EXPECT_EQ(MwIn(home, {"unwatch .bashrc"}).rfind("OK: unwatched " + rc, 0), 0u);
}

}  // namespace
