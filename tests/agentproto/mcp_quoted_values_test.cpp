// Every argument that a tool writes between quotes, given double quotes,
// single quotes, blanks, a leading "--" and the signs of a command line
// (elements, "$(", ";", "&&"), through the real "mw mcp" (served
// in its own process, so the real verb reads the line): the value reaches
// the verb byte for byte, or the slot check refuses it as an error. Never is
// a quote turned into another byte.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../cli/mw_process.h"
#include "agentproto/mcp_tool_table.h"
#include "rpc_texts.h"
#include "tool_slot_cases.h"
#include "support/json_value.h"

using testing_mw::Input;
using testing_mw::MwRun;
using testing_mw::MwWorld;

namespace {

bool IsQuotedSlot(ArgumentSlot slot) { return slot == ArgumentSlot::kQuoted || slot == ArgumentSlot::kGlob; }

// The text of a tools/call answer, JSON escapes undone, and its isError.
std::string AnswerText(const std::string& answer, bool& isError) {
  const std::string head = "\"text\":";
  const std::size_t at = answer.find(head);
  if (at == std::string::npos) return "";
  isError = answer.find("\"isError\":true") != std::string::npos;
  JsonReader reader(answer);
  reader.position = at + head.size();
  return ParseJsonString(reader);
}

struct QuotedCase {
  const char* tool;
  const char* field;
  std::string arguments;  // the JSON arguments
  std::string expected;   // what the answer shows of the value; "" for the refusal
};

TEST(McpQuotedValues, AQuoteReachesTheVerbWholeOrIsRefused) {
  const std::string quoted = R"(say "hi", it's --x)";
  const std::string json = R"(say \"hi\", it's --x)";
  const std::vector<QuotedCase> cases = {
      // The preview shows the identity card as it would be written.
      {"callsigns.create", "role", R"({"name":"ada","role":")" + json + R"("})", "## Role\n\n" + quoted + "\n\n"},
      {"callsigns.create", "personality", R"({"name":"ada","personality":")" + json + R"("})",
       "## Personality\n\n" + quoted + "\n\n"},
      // Neither an option of its own nor the switch that writes the card.
      {"callsigns.create", "role", R"({"name":"ada","role":"--apply"})", "## Role\n\n--apply\n"},
      {"callsigns.create", "role", R"({"name":"ada","role":"a <b>c</b> $(x) ; fs:rm y && w"})",
       "## Role\n\na <b>c</b> $(x) ; fs:rm y && w\n"},
      {"callsigns.create", "skills", R"({"name":"ada","skills":"a\"b, c'd"})", "- `a\"b`\n- `c'd`\n"},
      {"callsigns.create", "contexts", R"({"name":"ada","contexts":"x\"y"})", "1. `ada`\n2. `x\"y`\n"},
      // A glob in a query's quoted string has no escape.
      {"find", "name", R"({"name":"a\"b"})", ""},
      {"find", "keyword", R"({"keyword":"a\"b"})", ""},
  };
  // A new quoted argument without a case here fails.
  std::set<std::string> covered;
  for (const QuotedCase& c : cases) covered.insert(std::string(c.tool) + "." + c.field);
  for (const std::string& argument : testing_slots::ArgumentsWhere(IsQuotedSlot)) {
    EXPECT_TRUE(covered.count(argument)) << argument;
  }

  MwWorld world;
  std::string input;
  for (std::size_t i = 0; i < cases.size(); ++i)
    input += testing_rpc::Call(std::to_string(i), cases[i].tool, cases[i].arguments) + "\n";
  const MwRun run = world.Run(0, {"mcp"}, Input::kText, input);
  ASSERT_TRUE(run.finished) << run.err;
  const std::vector<std::string> answers = testing_slots::AnswersById(run.out, cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const QuotedCase& c = cases[i];
    SCOPED_TRACE(std::string(c.tool) + " " + c.field + " " + c.arguments);
    bool isError = false;
    const std::string text = AnswerText(answers[i], isError);
    if (c.expected.empty()) {
      EXPECT_EQ(text, "ERROR: argument '" + std::string(c.field) + "' may not hold a double quote");
      EXPECT_TRUE(isError) << answers[i];
    } else {
      EXPECT_NE(text.find(c.expected), std::string::npos) << text;
      EXPECT_FALSE(isError) << answers[i];
    }
  }
}

}  // namespace
