// Every MCP tool argument that is a path, and fs.write's, refuses an empty
// or blank value with an isError result naming it, through the real
// "mw mcp" bridged to a resident on a free loopback port; afterwards the
// store holds no file and no folder anywhere holds a name made of the
// tool's markup or of white space. The rows come from the tool table, so a
// new path argument is covered by being declared one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../server/test_server.h"
#include "agentproto/mcp_tool_table.h"
#include "rpc_texts.h"
#include "support/paths.h"

using testing_mw::Input;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;
using testing_rpc::Call;
using testing_rpc::ToolResult;

namespace {

// A value every other argument of a tool takes.
std::string PlainValue(const std::string& name) {
  return name == "version" || name == "a" || name == "b" ? "1" : "a.txt";
}

// The tool's arguments, all of them plain but `blankName`, which is `blank`.
std::string ArgumentsWith(const McpToolRow& row, const std::string& blankName, const std::string& blank) {
  std::string json = "{";
  for (const ToolArgument& argument : row.arguments) {
    if (argument.name == nullptr) break;
    const std::string value = argument.name == blankName ? blank : PlainValue(argument.name);
    json += std::string(json.size() > 1 ? "," : "") + "\"" + argument.name + "\":\"" + value + "\"";
  }
  return json + "}";
}

std::vector<std::string> SortedLinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(BlankPathTools, EveryPathArgumentRefusesNothingAndNothingIsMade) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  // As JSON writes them: nothing, ASCII blanks, a no-break and a zero-width
  // space, alone or as one name of a longer path.
  const char* const blanks[] = {"", " ", "\\t", "\\u00a0", "\\u200b", "notes/\\u00a0", "\\u200b/x.md"};
  std::string input, expected;
  int id = 0;
  auto expectRefused = [&](const std::string& tool, const std::string& arguments, const std::string& name) {
    const std::string callId = std::to_string(++id);
    input += Call(callId, tool, arguments) + "\n";
    expected +=
        ToolResult(callId, "ERROR: argument '" + name + "' is empty or blank: a path names a file or folder", true) +
        "\n";
  };
  std::size_t pathArguments = 0;
  for (const McpToolRow& row : McpToolTable) {
    for (const ToolArgument& argument : row.arguments) {
      if (argument.name == nullptr) break;
      if (argument.slot != ArgumentSlot::kPath && argument.slot != ArgumentSlot::kTypedPath &&
          argument.slot != ArgumentSlot::kPathElement) {
        continue;
      }
      ++pathArguments;
      for (const char* blank : blanks) expectRefused(row.name, ArgumentsWith(row, argument.name, blank), argument.name);
    }
  }
  // fs.read, fs.remove, fs.move (twice), fs.restore, vc.log, vc.revert,
  // vc.open_version, enroll: a path argument undeclared would be missed.
  EXPECT_EQ(pathArguments, 9u);
  for (const char* blank : blanks) {
    expectRefused("fs.write", std::string("{\"path\":\"") + blank + "\",\"content\":\"x\"}", "path");
  }
  // The resource of a file named by nothing is no resource.
  input += "{\"jsonrpc\":\"2.0\",\"id\":\"r\",\"method\":\"resources/read\",\"params\":{\"uri\":\"mrw:///file/ \"}}\n";
  expected +=
      "{\"jsonrpc\":\"2.0\",\"id\":\"r\",\"error\":{\"code\":-32602,\"message\":\"invalid params: mrw:///file/ : "
      "the path is empty or blank: a path names a file\"}}\n";
  input += Call("\"paths\"", "mrw.run", "{\"command\":\"fsstat:paths\"}") + "\n";

  const MwRun run = world.Run(port, {"mcp"}, Input::kText, input);
  EXPECT_TRUE(run.finished);
  std::vector<std::string> lines = SortedLinesOf(run.out);
  // The store is as empty as it began.
  const auto paths = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("\"id\":\"paths\"") != std::string::npos;
  });
  ASSERT_NE(paths, lines.end()) << run.out;
  EXPECT_NE(paths->find("\"text\":\"OK: 0 file(s) in " + world.conf() + "/fs  "), std::string::npos) << *paths;
  lines.erase(paths);
  EXPECT_EQ(lines, SortedLinesOf(expected)) << run.err;

  for (const std::string& root : {world.conf(), world.work()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string name = entry.path().filename();
      EXPECT_FALSE(IsBlankPath(name) || name.find('<') != std::string::npos || name.find("CDATA") != std::string::npos)
          << entry.path();
    }
  }
}

}  // namespace
