// The MCP file tools take a name as one name, blanks and all, through the
// real "mw mcp" bridged to a resident on a free loopback port: fs.read,
// fs.remove, fs.move and fs.restore act on the file named and on no file
// whose name is a part of it, and a name the listing prints with an escape
// (a TAB as \x09) reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../cli/mw_process.h"
#include "../server/test_server.h"
#include "rpc_texts.h"

using testing_mw::Input;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;
using testing_rpc::Call;
using testing_rpc::ToolResult;

namespace {

TEST(TypedNameTools, AFileToolTakesANameWithBlanksAsOneName) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  const std::string project = world.work() + "/project";
  std::filesystem::create_directories(project);
  for (const char* name : {"my notes.md", "notes.md", "x.md", "x.md backup", "tab\tname.txt"}) {
    std::ofstream(project + "/" + name) << "is " << name;
  }
  ASSERT_EQ(testing_mw::AnswerOf(world.Run(port, {"enroll", project})).rfind("OK: enrolled", 0), 0u);
  world.SetStartFolder(project);

  const std::string input =
      Call("1", "fs.read", "{\"path\":\"my notes.md\"}") + "\n" +
      Call("2", "fs.read", "{\"path\":\"tab\\\\x09name.txt\"}") + "\n" +
      Call("3", "fs.remove", "{\"path\":\"x.md backup\"}") + "\n" +
      Call("4", "fs.move", "{\"src\":\"my notes.md\",\"dst\":\"moved notes.md\"}") + "\n" +
      Call("5", "fs.restore", "{\"path\":\"x.md backup\"}") + "\n" +
      Call("6", "fs.read", "{\"path\":\"draft notes.md\"}") + "\n";
  const MwRun run = world.Run(port, {"mcp"}, Input::kText, input);
  ASSERT_TRUE(run.finished);
  const std::string expected[] = {
      ToolResult("1", "is my notes.md", false),
      ToolResult("2", "is tab\\tname.txt", false),
      ToolResult("3", "OK: tombstoned x.md backup (append-only; fs:restore to undo)", false),
      ToolResult("4", "OK: moved my notes.md -> moved notes.md (history followed)", false),
      ToolResult("5", "OK: restored x.md backup", false),
  };
  for (const std::string& line : expected) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  EXPECT_NE(run.out.find("\"id\":6,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"ERROR: no such file: draft "
                         "notes.md"),
            std::string::npos)
      << run.out;

  // The files whose names are a part of the names given are untouched.
  const std::string listing = testing_mw::AnswerOf(world.Run(port, {"ls"}));
  for (const char* row : {"  f  v1\tnotes.md\n", "  f  v1\tx.md\n", "  f  v3\tx.md backup\n", "\tmoved notes.md\n"}) {
    EXPECT_NE(listing.find(row), std::string::npos) << row << "\n" << listing;
  }
  EXPECT_TRUE(std::filesystem::exists(project + "/moved notes.md"));
  EXPECT_FALSE(std::filesystem::exists(project + "/my notes.md"));
}

}  // namespace
