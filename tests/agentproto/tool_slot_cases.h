// What the table tests of the MCP tools' argument slots share: which
// arguments of the tool table a slot check covers, so a new argument without
// a case fails its test, and the answer lines of one "mw mcp" run by id.
#pragma once

#include <cstddef>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agentproto/mcp_tool_table.h"

namespace testing_slots {

// "<tool>.<argument>" of every argument of the tool table whose slot passes.
inline std::set<std::string> ArgumentsWhere(bool (*slotted)(ArgumentSlot)) {
  std::set<std::string> names;
  for (const McpToolRow& row : McpToolTable) {
    for (const ToolArgument& argument : row.arguments) {
      if (argument.name == nullptr) break;
      if (slotted(argument.slot)) names.insert(std::string(row.name) + "." + argument.name);
    }
  }
  return names;
}

// The answer line of each numeric id 0..count-1 in the output of one run;
// answers to string ids (a test's own set-up calls) are passed over.
inline std::vector<std::string> AnswersById(const std::string& out, std::size_t count) {
  std::vector<std::string> answers(count);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::string idMark = "\"id\":";
    const std::size_t at = line.find(idMark);
    if (at == std::string::npos || line[at + idMark.size()] == '"') continue;
    answers.at(std::stoul(line.substr(at + idMark.size()))) = line;
  }
  return answers;
}

}  // namespace testing_slots
