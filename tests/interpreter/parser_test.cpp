#include "interpreter/command_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreter/scanner.h"
#include "tree_text.h"

namespace {

// Renders every call instead of running it; the rendering is the reply.
class RecordingActions : public LineActions {
 public:
  explicit RecordingActions(bool render) : render_(render) {}
  std::string Namespaced(int prefix, const std::string& verb, const std::string& args) override {
    static const char* const kNames[] = {"fs", "fsraw", "fsvctl", "", "fsmk", "fslock",
                                         "fsstat", "fssys", "config", "claude", "callsigns"};
    return std::string(kNames[prefix - tok::NS_FS]) + ":" + verb + "[" + args + "]";
  }
  std::string Plain(const std::string& line) override { return "plain[" + line + "]"; }
  std::string Query(mrw::qnode* tree) override {
    std::string text = "query " + tree_text::Of(tree);
    FreeQnode(tree);
    return text;
  }
  std::string Grep(const std::string& args) override { return "grep[" + args + "]"; }
  std::string Spawn(const std::string& args) override { return "spawn[" + args + "]"; }
  std::string Statement(ScriptStmt* tree) override {
    std::string text = render_ ? "stmt " + tree_text::Of(tree) : "stmt";
    delete tree;
    return text;
  }

 private:
  // Trees of flat lines can be far deeper than a recursive printer may go.
  bool render_;
};

struct Outcome {
  std::vector<std::string> lines;  // replies, and "!" + message for each error
  int result = -1;
};

Outcome ParseAll(const std::string& input, bool render = true) {
  CommandScanner scanner(input);
  RecordingActions actions(render);
  Outcome outcome;
  ParserSinks sinks{[&](const std::string& reply) { outcome.lines.push_back(reply); },
                    [&](const std::string& message) { outcome.lines.push_back("!" + message); }};
  CommandParser parser(scanner, actions, sinks);
  outcome.result = parser.Parse();
  return outcome;
}

struct Case {
  std::string input;
  std::vector<std::string> lines;
  int result;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Outcome outcome = ParseAll(c.input);
    EXPECT_EQ(outcome.lines, c.lines) << c.input;
    EXPECT_EQ(outcome.result, c.result) << c.input;
  }
}

TEST(CommandParser, RunsCommandLines) {
  Check({
      {"fs:read a.txt\n", {"fs:read[ a.txt]"}, 0},
      {"fsvctl:log\n", {"fsvctl:log[]"}, 0},
      {"callsigns:create x --apply\n", {"callsigns:create[ x --apply]"}, 0},
      {"show me files\n", {"plain[show  me files]"}, 0},
      {"help\n", {"plain[help]"}, 0},
      {"Marrowin: show files\n", {"plain[Marrowin:  show files]"}, 0},
      {"!ls -la\n", {"plain[! ls -la]"}, 0},
      {"grep -n x\n", {"grep[ -n x]"}, 0},
      {"grep\n", {"grep[]"}, 0},
      {"spawn claude\n", {"spawn[ claude]"}, 0},
      {"\n\n", {}, 0},
      {"", {}, 0},
      {"fs:write a <![CDATA[x\ny]]>\n", {"fs:write[ a <![CDATA[x\ny]]>]"}, 0},
  });
}

TEST(CommandParser, SkipsRejectedLinesAndGoesOn) {
  const std::string kSyntax = "!syntax error";
  Check({
      {"fs:read a\nfs:\nfs:cat b\n", {"fs:read[ a]", kSyntax, "fs:cat[ b]"}, 0},
      {"?\n", {kSyntax}, 0},
      {"\"quoted\"\n", {kSyntax}, 0},
      {"fs:grep x\n", {kSyntax}, 0},
      {"fs:spawn\n", {kSyntax}, 0},
      {"fs:fs:x\nok\n", {kSyntax, "plain[ok]"}, 0},
      // Two bad lines in a row are each reported.
      {"?\n?\nok\n", {kSyntax, kSyntax, "plain[ok]"}, 0},
      // The last line without its newline: rejected at the end of input.
      {"fs:read a\nfs:cat b", {"fs:read[ a]", kSyntax}, 1},
      {"fs:write a <![CDATA[x\ny\n", {kSyntax}, 1},
      {"{ a(1) }\n", {kSyntax}, 0},
      {"?( name )\n", {kSyntax}, 0},
      {"$x = 1; y = 2\n", {kSyntax}, 0},
      {"$x = [1,]\n", {kSyntax}, 0},
      {"$x[]\n", {kSyntax}, 0},
      {"$[]\n", {kSyntax}, 0},
      {"#[]\n", {kSyntax}, 0},
      {"()\n", {kSyntax}, 0},
      {"?()\n", {kSyntax}, 0},
      {"{ (#[1]).x }\n", {kSyntax}, 0},
      {"$x = #[1].x.y\n", {kSyntax}, 0},
      {"$x[1..2..3]\n", {kSyntax}, 0},
      {"$s = \"open\n", {kSyntax}, 0},
      {"if (x) { }\nelse { }\n", {"stmt if x {}", "plain[else  { }]"}, 0},
      {"if (x) y = 1\n", {kSyntax}, 0},
      {"{ if (x) { } ; else { } }\n", {kSyntax}, 0},
      {"while (x) { }\n{ }", {"stmt while x {}", kSyntax}, 1},
      // An error inside braces skips to the newline that ends the block.
      {"{ a(1)\nb }\nok\n", {kSyntax, "plain[ok]"}, 0},
      {std::string("\0\nok\n", 5), {kSyntax, "plain[ok]"}, 0},
  });
}

TEST(CommandParser, BuildsQueryTrees) {
  Check({
      {"?( $1 == 2 )\n", {"query ($1 == 2)"}, 0},
      {"?(a())\n", {"query a()"}, 0},
      {"?(path(\"src\") && keywords(\"main\"))\n", {"query (path(\"src\") && keywords(\"main\"))"}, 0},
      {"?(a() | b() && c())\n", {"query (a() | (b() && c()))"}, 0},
      {"?(!a() == -1 + 2 / 3 % 4 - 5 < 6 > 7 != 8)\n",
       {"query ((!a() == ((((-1 + ((2 / 3) % 4)) - 5) < 6) > 7)) != 8)"}, 0},
      {"?(((x(1))))\n", {"query x(1)"}, 0},
      {"?(f(g(h())))\n", {"query f(g(h()))"}, 0},
      // Followed by an operator, the query is a value inside a statement.
      {"?(a()) | 1\n", {"stmt (?(a()) | 1)"}, 0},
      {"$n = ?( $1 == 2 )\n", {"stmt n=?(($1 == 2))"}, 0},
      {"?(a())[0]\n", {"stmt idx(?(a()),0)"}, 0},
  });
}

TEST(CommandParser, BuildsStatementTrees) {
  Check({
      {"{ }\n", {"stmt {}"}, 0},
      {"{ ; ; }\n", {"stmt {}"}, 0},
      {"{\n a = 1\n\n b++\n}\n", {"stmt {a=1; b++}"}, 0},
      {"{ { x }; y }\n", {"stmt {{x}; y}"}, 0},
      {"{ { x } y }\n", {"!syntax error"}, 0},
      {"if (x) { } else if (y) { } else { }\n", {"stmt if x {} else if y {} else {}"}, 0},
      {"if (x) { a-- } else b = 2\n", {"stmt if x {a--} else b=2"}, 0},
      {"while (i < 3) { i++ }\n", {"stmt while (i < 3) {i++}"}, 0},
      {"do { i++ } while (i < 3)\n", {"stmt do {i++} while (i < 3)"}, 0},
      {"for (i = 1..$#) { }\n", {"stmt for i=1..$# {}"}, 0},
      {"12..3 { x }\n", {"stmt range 12..3 {x}"}, 0},
      {"$a..$b { }\n", {"stmt range a..b {}"}, 0},
      {"action(build)\n", {"stmt action(build)"}, 0},
      {"action(build, $1 + 1)\n", {"stmt action(build,($1 + 1))"}, 0},
      {"promote(name, 3..5)\n", {"stmt promote(name,3..5)"}, 0},
      {"$x = -y[1]\n", {"stmt x=-idx(y,1)"}, 0},
      {"$x = a | b && c\n", {"stmt x=(a | (b && c))"}, 0},
      {"$x = 1 - 2 - 3\n", {"stmt x=((1 - 2) - 3)"}, 0},
      {"$x = (1 - (2 - 3))\n", {"stmt x=(1 - (2 - 3))"}, 0},
      {"$x = [] + [1, \"a\", [2]]\n", {"stmt x=([] + [1,\"a\",[2]])"}, 0},
      {"$[1..]\n", {"stmt slice($[..],1,~)"}, 0},
      {"$[..2]\n", {"stmt slice($[..],~,2)"}, 0},
      {"$[1..2]\n", {"stmt slice($[..],1,2)"}, 0},
      {"$[..]\n", {"stmt $[..]"}, 0},
      {"$[3]\n", {"stmt idx($[..],3)"}, 0},
      {"$x[..]\n", {"stmt slice(x,~,~)"}, 0},
      {"#[2].$[..]\n", {"stmt #[2]"}, 0},
      {"#[2].$[1]\n", {"stmt idx(#[2],1)"}, 0},
      {"#[2].$[1..]\n", {"stmt slice(#[2],1,~)"}, 0},
      {"#[$# - 1].cmd\n", {"stmt #[($# - 1)].cmd"}, 0},
      {"$t = turn(2).answer\n", {"stmt t=#[2].answer"}, 0},
      {"$t = #[1][0]\n", {"stmt t=idx(#[1],0)"}, 0},
      {"$n = numrecs() + $#\n", {"stmt n=(numrecs() + $#)"}, 0},
      {"$s = \"a^n^b\"\n", {"stmt s=\"a\nb\""}, 0},
      {"$1\n", {"stmt $1"}, 0},
      {"[]\n", {"stmt []"}, 0},
  });
}

TEST(CommandParser, DeepNestingExhaustsTheStackInsteadOfTheMachine) {
  const std::string deepParens = "$x = " + std::string(20000, '(') + "1" + std::string(20000, ')') + "\nok\n";
  Outcome outcome = ParseAll(deepParens);
  EXPECT_EQ(outcome.lines, std::vector<std::string>{"!memory exhausted"});
  EXPECT_EQ(outcome.result, 2);

  std::string deepBlocks = std::string(20000, '{') + std::string(20000, '}') + "\n";
  outcome = ParseAll(deepBlocks);
  EXPECT_EQ(outcome.lines, std::vector<std::string>{"!memory exhausted"});
  EXPECT_EQ(outcome.result, 2);

  outcome = ParseAll("$x = " + std::string(20000, '!') + "1\n");
  EXPECT_EQ(outcome.result, 2);

  // Nesting well inside the limit parses.
  outcome = ParseAll("$x = " + std::string(1000, '(') + "1" + std::string(1000, ')') + "\n");
  EXPECT_EQ(outcome.lines, std::vector<std::string>{"stmt x=1"});
  EXPECT_EQ(outcome.result, 0);
}

TEST(CommandParser, LongFlatLinesAreNotNesting) {
  // A chain of a hundred thousand operators is one level deep for the
  // parser; its left-deep tree is freed without recursion.
  std::string chain = "$x = 1";
  for (int i = 0; i < 100000; ++i) chain += "+1";
  Outcome outcome = ParseAll(chain + "\n", false);
  ASSERT_EQ(outcome.lines.size(), 1u);
  EXPECT_EQ(outcome.result, 0);

  std::string block = "{";
  for (int i = 0; i < 50000; ++i) block += "a;";
  outcome = ParseAll(block + "}\n", false);
  EXPECT_EQ(outcome.result, 0);
}

}  // namespace
