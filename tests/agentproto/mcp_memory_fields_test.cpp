// Every field of every memory tool given a comma, through the real "mw mcp"
// (served in its own process, so the real memory verbs answer): the slot
// check refuses the value naming the field, or the memory verb takes it
// whole. Never is it cut at the comma and the rest read as the next field.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../cli/mw_process.h"
#include "agentproto/mcp_tool_table.h"
#include "rpc_texts.h"
#include "tool_slot_cases.h"

using testing_mw::Input;
using testing_mw::MwRun;
using testing_mw::MwWorld;

namespace {

struct MemoryFieldCase {
  const char* tool;
  const char* field;      // the argument that holds "p,q"
  std::string arguments;  // "{C}" stands for the case's own context
  std::string expected;   // in the answer; "" for the slot check's refusal naming the field
};

bool IsMemorySlot(ArgumentSlot slot) {
  return slot == ArgumentSlot::kMemoryField || slot == ArgumentSlot::kMemoryTail ||
         slot == ArgumentSlot::kMemoryList;
}

std::string WithContext(std::string text, const std::string& context) {
  for (std::size_t at; (at = text.find("{C}")) != std::string::npos;) text.replace(at, 3, context);
  return text;
}

TEST(McpMemoryFields, ACommaIsRefusedOrReachesTheVerbWhole) {
  const std::vector<MemoryFieldCase> cases = {
      {"memory.browse", "context", R"({"context":"p,q"})", ""},
      {"memory.add", "context", R"({"context":"p,q","topic":"t","content":"x"})", ""},
      {"memory.add", "topic", R"({"context":"{C}","topic":"p,q","content":"x"})", ""},
      // Keywords are a list: its items are what the comma parts.
      {"memory.add", "keywords", R"({"context":"{C}","topic":"t","keywords":"p,q","content":"x"})",
       "OK: memory 't' added to context(s): {C}"},
      {"memory.addmemo", "context", R"({"context":"p,q","topic":"t","content":"x"})", ""},
      {"memory.addmemo", "topic", R"({"context":"{C}","topic":"p,q","content":"x"})", ""},
      {"memory.addmemo", "keywords", R"({"context":"{C}","topic":"t","keywords":"p,q","content":"x"})",
       "OK: memo 1 appended to 't' in context(s): {C}"},
      {"memory.addmemo", "props", R"({"context":"{C}","topic":"t","props":"note,warning","content":"x"})", ""},
      {"memory.memos", "context", R"({"context":"p,q","topic":"plain"})", ""},
      {"memory.memos", "topic", R"({"context":"{C}","topic":"p,q"})", "OK: 'p,q' "},
      {"memory.getmemo", "context", R"({"context":"p,q","topic":"plain","n":1})", ""},
      {"memory.getmemo", "topic", R"({"context":"{C}","topic":"p,q","n":1})", ""},
      // A memo number is a JSON integer: no comma reaches the verb.
      {"memory.getmemo", "n", R"({"context":"{C}","topic":"plain","n":"1,2"})", "argument 'n' must be an integer"},
      {"memory.retrieve", "context", R"({"context":"p,q","topic":"plain"})", ""},
      {"memory.retrieve", "topic", R"({"context":"{C}","topic":"p,q"})", "/seed/p,q"},
      {"memory.keywords", "context", R"({"context":"p,q","keyword":"plain"})", ""},
      {"memory.keywords", "keyword", R"({"context":"{C}","keyword":"p,q"})", "'p,q'"},
      {"memory.deletememo", "context", R"({"context":"p,q","topic":"plain","n":1})", ""},
      {"memory.deletememo", "topic", R"({"context":"{C}","topic":"p,q","n":1})", ""},
      {"memory.deletememo", "n", R"({"context":"{C}","topic":"plain","n":"1,2"})",
       "argument 'n' must be an integer"},
      {"memory.delete", "context", R"({"context":"p,q","topic":"plain"})", ""},
      {"memory.delete", "topic", R"({"context":"{C}","topic":"p,q"})", "OK: deleted 'p,q'"},
  };
  // A new memory field without a case here fails.
  std::set<std::string> covered;
  for (const MemoryFieldCase& c : cases) covered.insert(std::string(c.tool) + "." + c.field);
  for (const std::string& argument : testing_slots::ArgumentsWhere(IsMemorySlot)) {
    EXPECT_TRUE(covered.count(argument)) << argument;
  }

  // Each case works in a context of its own, seeded with the topics "p,q"
  // and "plain" (indexdir makes one topic per file name).
  MwWorld world;
  const std::string seed = world.work() + "/seed";
  std::filesystem::create_directories(seed);
  for (const char* name : {"p,q", "plain"}) std::ofstream(seed + "/" + name) << name;
  std::string input;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string context = "c" + std::to_string(i);
    input += testing_rpc::Call("\"s" + std::to_string(i) + "\"", "mrw.run",
                               "{\"command\":\"Marrowin memory.indexdir mcp, " + context + ", " + seed + "\"}") +
             "\n";
    input += testing_rpc::Call(std::to_string(i), cases[i].tool, WithContext(cases[i].arguments, context)) + "\n";
  }
  const MwRun run = world.Run(0, {"mcp"}, Input::kText, input);
  ASSERT_TRUE(run.finished) << run.err;
  const std::vector<std::string> answers = testing_slots::AnswersById(run.out, cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const MemoryFieldCase& c = cases[i];
    SCOPED_TRACE(std::string(c.tool) + " " + c.field);
    const std::string& answer = answers[i];
    if (c.expected.empty()) {
      const std::string refused = "ERROR: argument '" + std::string(c.field) + "' may not hold a comma";
      EXPECT_NE(answer.find(refused), std::string::npos) << answer;
      EXPECT_NE(answer.find("\"isError\":true"), std::string::npos) << answer;
    } else {
      EXPECT_NE(answer.find(WithContext(c.expected, "c" + std::to_string(i))), std::string::npos) << answer;
    }
  }
}

}  // namespace
