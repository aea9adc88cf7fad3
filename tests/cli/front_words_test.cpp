// The options and words of the front end, as text: which arguments are
// options wherever they stand, how the command line is joined, and which
// lines make a resident.
#include <gtest/gtest.h>

#include "cli/front_words.h"

TEST(FrontWords, OptionsAreTakenWhereverTheyStand) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t port;
    std::string home;
    std::string line;
  } cases[] = {
      {{"fs:cat", "a.txt"}, 9999, "", "fs:cat a.txt"},
      {{"--port", "9000", "fs:ls"}, 9000, "", "fs:ls"},
      {{"fs:ls", "-p", "9001"}, 9001, "", "fs:ls"},
      {{"-p", "9000", "grep", "foo"}, 9000, "", "grep foo"},
      {{"grep", "-p", "foo"}, 9999, "", "grep -p foo"},         // grep's own -p
      {{"grep", "--port", "9002", "x"}, 9002, "", "grep x"},   // --port always is the port
      {{"--conf", "/tmp/c", "fs:ls", "--home", "/tmp/h"}, 9999, "/tmp/h", "fs:ls"},
      {{"--port", "0", "fs:ls"}, 0, "", "fs:ls"},               // the local road
      {{"--port", "65535", "fs:ls"}, 65535, "", "fs:ls"},
      {{"--port", "9000", "claude-setup"}, 9000, "", "claude-setup"},
      {{"--conf", "grep", "-p", "1", "x"}, 1, "grep", "x"},
      {{"grep", "x", "-p"}, 9999, "", "grep x -p"},              // grep's, even last
      {{"ls", "-la", "--bogus"}, 9999, "", "ls -la --bogus"},     // after the first word: the command's
      {{"--version"}, 9999, "", "--version"},
      {{"!-c"}, 9999, "", "!-c"},
      {{"boot", "--port", "9003", "--start-report", "7"}, 9003, "", "boot"},
      // "--" ends the options: before the first word it is ours and goes,
      // after it the command's and stays; what follows is never an option.
      {{"grep", "-F", "--", "--conf", "f"}, 9999, "", "grep -F -- --conf f"},
      {{"grep", "-F", "--", "--port", "9004", "f"}, 9999, "", "grep -F -- --port 9004 f"},
      {{"grep", "--", "-p", "1", "f"}, 9999, "", "grep -- -p 1 f"},
      {{"--port", "9005", "--", "fs:cat", "--conf"}, 9005, "", "fs:cat --conf"},
      {{"--", "--home", "x"}, 9999, "", "--home x"},
      {{"fs:cat", "--", "--", "--port", "1"}, 9999, "", "fs:cat -- -- --port 1"},
  };
  for (const Case& c : cases) {
    FrontArguments front = TakeFrontOptions(c.args);
    EXPECT_EQ(front.usageError, "") << c.line;
    EXPECT_EQ(front.port, c.port) << c.line;
    EXPECT_EQ(front.homeOverride, c.home) << c.line;
    EXPECT_EQ(JoinCommandLine(front.words), c.line);
  }
  // The start report a client hands the resident it starts.
  EXPECT_EQ(TakeFrontOptions({"boot", "--start-report", "7"}).startReport, 7);
  EXPECT_EQ(TakeFrontOptions({"boot"}).startReport, -1);
}

TEST(FrontWords, OptionsThatCannotBeReadAreAUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--port"}, "ERROR: --port needs a value"},
      {{"fs:ls", "-p"}, "ERROR: -p needs a value"},
      {{"fs:ls", "--conf"}, "ERROR: --conf needs a value"},
      {{"--project"}, "ERROR: --project needs a value"},
      {{"--port", "abc", "fs:ls"}, "ERROR: --port takes a port number from 0 to 65535, not 'abc'"},
      {{"--port", "65536", "x"}, "ERROR: --port takes a port number from 0 to 65535, not '65536'"},
      {{"--port", "99999999999", "x"}, "ERROR: --port takes a port number from 0 to 65535, not '99999999999'"},
      {{"-p", "-1", "x"}, "ERROR: -p takes a port number from 0 to 65535, not '-1'"},
      {{"-p", "", "x"}, "ERROR: -p takes a port number from 0 to 65535, not ''"},
      {{"-p", " 80", "x"}, "ERROR: -p takes a port number from 0 to 65535, not ' 80'"},
      {{"--port", "--conf", "/c", "x"}, "ERROR: --port takes a port number from 0 to 65535, not '--conf'"},
      {{"--conf", "", "x"}, "ERROR: --conf takes a folder, not '' (write ./ for such a name)"},
      {{"--home", "--port", "1", "x"}, "ERROR: --home takes a folder, not '--port' (write ./--port for such a name)"},
      {{"boot", "--start-report", "x"}, "ERROR: --start-report takes a descriptor number, not 'x'"},
      {{"boot", "--start-report"}, "ERROR: --start-report needs a value"},
      {{"--bogus-option"}, "ERROR: unknown option '--bogus-option'"},
      {{"--port", "1", "-x", "fs:ls"}, "ERROR: unknown option '-x'"},
      {{"-", "-version"}, "ERROR: unknown option '-'"},
      {{"--help", "memory"}, "ERROR: --help takes no other words"},
      {{"--version", "--help"}, "ERROR: --version takes no other words"},
      // The first complaint is the one told.
      {{"--bogus", "--port"}, "ERROR: unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TakeFrontOptions(c.args).usageError, c.error) << c.args[0];
  }
}

TEST(FrontWords, GrepArgumentsAreQuotedWhenTheyNeedIt) {
  EXPECT_EQ(JoinCommandLine({"grep", "a b", "x"}), "grep \"a b\" x");
  EXPECT_EQ(JoinCommandLine({"grep", "", "say \"hi\"", "it's", "t\tb"}),
            "grep \"\" \"say \\\"hi\\\"\" \"it's\" \"t\tb\"");
  EXPECT_EQ(JoinCommandLine({"memory.addmemo", "a b", "\"q\""}), "memory.addmemo a b \"q\"");  // not a name reader
  EXPECT_EQ(JoinCommandLine({"", "a", "", "b"}), "a  b");
  EXPECT_EQ(JoinCommandLine({}), "");
}

// The plain requests and the file verbs read a quoted name as one word; the
// front door writes every word the shell passed whole so, up to markup or
// the body of a write, which it joins as they are.
TEST(FrontWords, NamesThatHoldBlanksStayOneWord) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"rm", "x.md backup"}, "rm \"x.md backup\""},
      {{"read", "my notes.md", "2"}, "read \"my notes.md\" 2"},
      {{"RM", "a b"}, "RM \"a b\""},
      {{"fs:copy", "a b.md", "c\td.md"}, "fs:copy \"a b.md\" \"c\td.md\""},
      {{"fsmk:file", "a b.md", "<content>x y</content>"}, "fsmk:file \"a b.md\" <content>x y</content>"},
      {{"fsstat:exists", "say \"hi\".md"}, "fsstat:exists \"say \\\"hi\\\".md\""},
      {{"fs:rm", ""}, "fs:rm \"\""},
      {{"write", "my x.md", "content:", "two words", "\"q\""}, "write \"my x.md\" content: two words \"q\""},
      {{"write", "my x.md", "with", "content", "two words"}, "write \"my x.md\" with content two words"},
      {{"write", "a b.md", "content: kept as it is"}, "write \"a b.md\" content: kept as it is"},
      {{"read x.md", "my notes.md"}, "read x.md my notes.md"},  // a line passed whole stays as it is
      {{"memory.recall", "a b"}, "memory.recall a b"},
      {{"!ls", "a b"}, "!ls a b"},
  };
  for (const auto& [words, line] : cases) EXPECT_EQ(JoinCommandLine(words), line) << line;
}

TEST(FrontWords, ConfiguratorOptionValuesStayOneValue) {
  EXPECT_EQ(JoinCommandLine({"callsigns.create", "owl", "--personality", "calm, exact", "--apply"}),
            "callsigns.create owl --personality \"calm, exact\" --apply");
  EXPECT_EQ(JoinCommandLine({"config:callsigns.create", "owl", "--role", "say \"hi\""}),
            "config:callsigns.create owl --role 'say \"hi\"'");
  // Positional text and other families are kept as typed.
  EXPECT_EQ(JoinCommandLine({"claude.md.set", "global", "Be brief."}), "claude.md.set global Be brief.");
  EXPECT_EQ(JoinCommandLine({"claudex", "--x", "a b"}), "claudex --x a b");
}

TEST(FrontWords, ServerLines) {
  struct Case {
    const char* line;
    ServerRoad road;
  } cases[] = {
      {"boot", ServerRoad::kBoot},
      {"boot gui", ServerRoad::kBootGui},
      {"gui", ServerRoad::kGuiWord},
      {"up", ServerRoad::kGuiWord},
      {"serve", ServerRoad::kGuiWord},
      {"workstation", ServerRoad::kGuiWord},
      {"gui:start", ServerRoad::kServerWords},
      {"x orchestration:start y", ServerRoad::kServerWords},
      {"vc:start gui:start", ServerRoad::kServerWords},
      {"vc:start", ServerRoad::kVcStart},
      {"boot  gui", ServerRoad::kNone},
      {"gui now", ServerRoad::kNone},
      {"fs:ls", ServerRoad::kNone},
      {"", ServerRoad::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyServerLine(c.line), c.road) << c.line;
}

TEST(FrontWords, WhichServerLinesBringTheEnrolledDirectoriesBack) {
  for (const char* line : {"boot", "boot gui", "gui", "workstation", "vc:start", "gui:start vc:start"})
    EXPECT_TRUE(StartsVersionControl(ClassifyServerLine(line), line)) << line;
  for (const char* line : {"gui:start", "orchestration:start", "fs:ls"})
    EXPECT_FALSE(StartsVersionControl(ClassifyServerLine(line), line)) << line;
}
