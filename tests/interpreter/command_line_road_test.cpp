#include "interpreter/command_line_road.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreter/console.h"
#include "interpreter/family_table.h"
#include "interpreter/plain_line.h"
#include "interpreter/script_services.h"

namespace {

std::vector<std::string> gRoadTurns;

void RecordRoadTurn(Console& console, const std::string& command, const std::vector<std::string>&) {
  gRoadTurns.push_back(console.currentIdentity + "|" + command);
}
std::string EchoFs(Console&, const std::string& verb, const std::string& args) {
  return "OK: fs " + verb + "[" + args + "]";
}
std::string EchoPlain(Console&, const std::string& line) { return "OK: plain " + line; }

class CommandLineRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    gRoadTurns.clear();
    ScriptServices services;
    services.recordTurn = RecordRoadTurn;
    InstallScriptServices(services);
    InstallFamilyHandler(VerbFamily::Fs, EchoFs);
    InstallPlainDispatcher(EchoPlain);
  }
  void TearDown() override {
    InstallScriptServices(ScriptServices{});
    InstallFamilyHandler(VerbFamily::Fs, nullptr);
    InstallPlainDispatcher(nullptr);
  }
  Console console{nullptr};
};

TEST_F(CommandLineRoadTest, LinesRunThroughTheirRunnersAndEachIsOneTurn) {
  yy_scan_string("fs:cat a.txt\nfs:\nshow x\n?(a())\n{ }\ngrep foo\nclaude:doctor2\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int result = yyparse(console);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  // Errors go to standard error, in their order among the other lines, and
  // the status is that of the last line that failed.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out,
            "OK: fs cat[ a.txt]\n"
            "OK: plain show  x\n");
  EXPECT_EQ(err,
            "fs parse error: syntax error \xe2\x80\x94 line not understood; plain English works (try: Marrowin "
            "help)\n"
            "ERROR: record queries are not available in this build\n"
            "ERROR: script statements are not available in this build\n"
            "ERROR: grep is not available in this build\n"
            "ERROR: claude is not available in this build\n");
  // The wrappers are the outermost runners on this road; the identity is
  // the console's own.
  EXPECT_EQ(gRoadTurns, (std::vector<std::string>{"console|fs:cat  a.txt", "console|Marrowin: show  x",
                                               "console|claude:doctor2"}));
  EXPECT_EQ(console.nesting, 0u);
}

}  // namespace
