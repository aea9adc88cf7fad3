// Every door that writes, replaces or removes a file of an enrolled project
// at a place the caller names keeps what the file held unrecorded as a
// version first: bytes written through a shared mapping (no stamp moves, no
// notification comes) and an append the watcher has not met yet. Driven
// through the real mw and the panel's approval route, against a resident on
// a free loopback port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/disk_io.h"
#include "tests/cli/mw_process.h"
#include "tests/cli/shared_mapping.h"
#include "tests/server/test_server.h"

namespace {

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

constexpr char kBase[] = "base 0\n";

std::string InPlaceUrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

class InPlaceWriters : public ::testing::Test {
 protected:
  struct Outcome {
    int exitCode = -1;
    std::string answer;
  };
  Outcome Line(const std::vector<std::string>& words, const std::string& folder = std::string()) {
    world_.SetStartFolder(folder);
    const MwRun run = world_.Run(port_, words);
    world_.SetStartFolder(std::string());
    EXPECT_TRUE(run.finished) << words.front();
    return Outcome{run.exitCode, testing_mw::AnswerOf(run)};
  }
  Outcome Approve(const std::string& query) {
    const testing_server::Answer answer =
        testing_server::Request(port_, "POST", "/vc/approve?" + query, testing_server::OwnPageHeaders(port_));
    const bool refused = answer.status != "200 OK" || answer.body.find("\"ok\":false") != std::string::npos;
    return Outcome{refused ? 1 : 0, answer.body};
  }
  // Makes the file (below the project's root) a version of its store,
  // holding kBase.
  void Versioned(const std::string& root, const std::string& path) {
    const std::string name = path.substr(root.size() + 1);
    const Outcome made = Line(
        {"fsmk:file <path>" + name + "</path><content><![CDATA[" + std::string(kBase) + "]]></content>"}, root);
    ASSERT_EQ(made.answer.rfind("OK: created file", 0), 0u) << made.answer;
  }
  // Whether one of the file's versions holds exactly these bytes.
  bool SomeVersionHolds(const std::string& path, const std::string& bytes) {
    const std::string log = Line({"fsvctl:log <path>" + path + "</path>"}).answer;
    const std::size_t open = log.find("  (");
    if (open == std::string::npos) return false;
    const int versions = std::atoi(log.c_str() + open + 3);
    for (int v = 1; v <= versions; ++v) {
      const Outcome opened =
          Line({"fsvctl:open <path>" + path + "</path><version>" + std::to_string(v) + "</version>"});
      if (opened.exitCode == 0 && opened.answer == bytes) return true;
    }
    return false;
  }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
};

TEST_F(InPlaceWriters, EveryDoorKeepsTheFilesPendingBytesAsAVersionFirst) {
  const std::string root = world_.work() + "/project";
  std::filesystem::create_directories(root);
  ASSERT_TRUE(WriteFileBytes(root + "/src.txt", "source\n"));
  const Outcome enrolled = Line({"enroll", root});
  if (enrolled.answer.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(enrolled.answer.rfind("OK: ", 0), 0u) << enrolled.answer;

  // Each door, given a name for its row: the file it changes (set up as a
  // version holding kBase) and the change itself.
  struct Door {
    const char* name;
    std::function<std::string(const std::string& row)> target;
    std::function<void(const std::string& row)> prepare;
    std::function<Outcome(const std::string& row)> act;
  };
  const Door doors[] = {
      {"emit write-out", [&](const std::string& row) { return root + "/out-" + row + "/src.txt"; }, nullptr,
       [&](const std::string& row) {
         return Approve("mode=B&path=src.txt&dest=" + InPlaceUrlEncode(root + "/out-" + row));
       }},
      {"fsraw:copy", [&](const std::string& row) { return root + "/" + row + "-copy.txt"; }, nullptr,
       [&](const std::string& row) { return Line({"fsraw:copy", root + "/src.txt", root + "/" + row + "-copy.txt"}); }},
      {"fsraw:move onto it", [&](const std::string& row) { return root + "/" + row + "-onto.txt"; },
       [&](const std::string& row) { ASSERT_TRUE(WriteFileBytes(root + "/" + row + "-from.txt", "moved\n")); },
       [&](const std::string& row) {
         return Line({"fsraw:move", root + "/" + row + "-from.txt", root + "/" + row + "-onto.txt"});
       }},
      {"fsraw:move it away", [&](const std::string& row) { return root + "/" + row + "-away.txt"; }, nullptr,
       [&](const std::string& row) {
         return Line({"fsraw:move", root + "/" + row + "-away.txt", world_.work() + "/" + row + "-gone.txt"});
       }},
      {"fsraw:remove", [&](const std::string& row) { return root + "/" + row + "-rm.txt"; }, nullptr,
       [&](const std::string& row) { return Line({"fsraw:remove", root + "/" + row + "-rm.txt"}); }},
      {"fsvctl:revert", [&](const std::string& row) { return root + "/" + row + "-revert.txt"; }, nullptr,
       [&](const std::string& row) {
         return Line({"fsvctl:revert <path>" + root + "/" + row + "-revert.txt</path><version>1</version>"});
       }},
      {"configurator", [&](const std::string& row) { return root + "/" + row + "-conf/CLAUDE.md"; }, nullptr,
       [&](const std::string& row) {
         return Line({"claude.md.set", "project", "configured", "--apply"}, root + "/" + row + "-conf");
       }},
  };
  // Each way bytes can wait unrecorded, applied to the file; returns what the
  // file holds then.
  struct Pending {
    const char* name;
    std::function<std::string(const std::string& path, std::unique_ptr<testing_mw::SharedMapping>& mapping)> apply;
  };
  const Pending kinds[] = {
      {"mapped",
       [](const std::string& path, std::unique_ptr<testing_mw::SharedMapping>& mapping) {
         mapping = std::make_unique<testing_mw::SharedMapping>(path);
         EXPECT_TRUE(mapping->ok());
         mapping->Put(5, 'M');
         return std::string("base M\n");
       }},
      {"appended",
       [](const std::string& path, std::unique_ptr<testing_mw::SharedMapping>&) {
         std::ofstream(path, std::ios::binary | std::ios::app) << "appended\n";
         return std::string(kBase) + "appended\n";
       }},
  };
  for (const Door& door : doors) {
    for (const Pending& kind : kinds) {
      std::string row = std::string(kind.name) + "-" + door.name;
      for (char& c : row) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
      SCOPED_TRACE(row);
      const std::string target = door.target(row);
      Versioned(root, target);
      if (door.prepare) door.prepare(row);
      std::unique_ptr<testing_mw::SharedMapping> mapping;
      const std::string pending = kind.apply(target, mapping);
      const Outcome done = door.act(row);
      EXPECT_EQ(done.exitCode, 0) << done.answer;
      EXPECT_TRUE(SomeVersionHolds(target, pending)) << Line({"fsvctl:log <path>" + target + "</path>"}).answer;
    }
  }
}

}  // namespace
