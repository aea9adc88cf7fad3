// A diff typed in plain words through the real mw and a resident: two
// versions of one file (numbers or vN), two files, a file whose name reads
// as a version number, and the examples `help diff` gives.
#include <gtest/gtest.h>

#include <regex>

#include "../server/test_server.h"
#include "mw_process.h"

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

std::uint16_t VersionDiffPort() {
  std::uint16_t port = testing_server::FreePort();
  while (port == 9999) port = testing_server::FreePort();
  return port;
}

class VersionDiffE2E : public ::testing::Test {
 protected:
  MwRun Mw(const std::string& line) {
    MwRun run = world_.Run(port_, {line});
    EXPECT_TRUE(run.finished) << line;
    return run;
  }

  // src/x.cpp in three versions, a.cpp and b.cpp, and a file named "1" in
  // two versions.
  void Fixture() {
    for (const char* line : {"write src/x.cpp content: one", "write src/x.cpp content: two",
                             "write src/x.cpp content: three", "write a.cpp content: int a", "write b.cpp content: int b",
                             "fsmk:file 1 <content><![CDATA[first]]></content>", "write ./1 content: second"}) {
      const MwRun run = Mw(line);
      ASSERT_EQ(run.exitCode, 0) << line << "\n" << run.out << run.err;
    }
  }

  MwWorld world_;
  std::uint16_t port_ = VersionDiffPort();
  ResidentGuard guard_{port_, world_.conf()};
};

std::string VersionDiffHeader(const std::string& first, const std::string& second) {
  return "=== FILE DIFF ===\nFILE1: " + first + "\nFILE2: " + second + "\n";
}

TEST_F(VersionDiffE2E, PlainDiffTellsVersionsFromFiles) {
  ASSERT_NO_FATAL_FAILURE(Fixture());
  const struct {
    const char* line;
    int exitCode;
    std::string answer;  // the start of standard output, or of standard error on exit 1
  } cases[] = {
      {"diff src/x.cpp 1 3", 0, VersionDiffHeader("src/x.cpp  (v1)", "src/x.cpp  (v3)")},
      {"diff src/x.cpp v2 V3", 0, VersionDiffHeader("src/x.cpp  (v2)", "src/x.cpp  (v3)")},
      {"compare src/x.cpp from 3 to 1", 0, VersionDiffHeader("src/x.cpp  (v3)", "src/x.cpp  (v1)")},
      {"show changes to src/x.cpp", 0, VersionDiffHeader("src/x.cpp  (v1)", "src/x.cpp  (v3)")},
      {"show changes to src/x.cpp v2 v3", 0, VersionDiffHeader("src/x.cpp  (v2)", "src/x.cpp  (v3)")},
      {"diff src/x.cpp 1 9", 1, "ERROR: no v9 of src/x.cpp"},
      {"diff src/x.cpp v0 v1", 1, "ERROR: no v0 of src/x.cpp"},
      {"diff nothere.cpp 1 2", 1, "ERROR: no such file: nothere.cpp"},
      {"diff a.cpp and b.cpp", 0, VersionDiffHeader("a.cpp  (v1)", "b.cpp  (v1)")},
      // A file named like a version is written ./1, in either form.
      {"diff a.cpp ./1", 0, VersionDiffHeader("a.cpp  (v1)", "1  (v2)")},
      {"diff ./1 1 2", 0, VersionDiffHeader("1  (v1)", "1  (v2)")},
      // No guess between the forms.
      {"diff src/x.cpp 1", 1, "ERROR: diff \xe2\x80\x94 "},
      {"diff src/x.cpp 1 2 3", 1, "ERROR: diff \xe2\x80\x94 "},
      {"diff a.cpp b.cpp 1 2", 1, "ERROR: diff \xe2\x80\x94 "},
      {"diff a.cpp 1", 1, "ERROR: diff \xe2\x80\x94 "},
  };
  for (const auto& c : cases) {
    const MwRun run = Mw(c.line);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.line << "\n" << run.out << run.err;
    const std::string& answer = c.exitCode == 0 ? run.out : testing_mw::WithoutNotices(run.err);
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.line << "\n" << run.out << run.err;
  }
  // The plain form answers what the XML form answers, byte for byte.
  EXPECT_EQ(Mw("diff src/x.cpp 1 3").out, Mw("fsvctl:diff <path>src/x.cpp</path><a>1</a><b>3</b>").out);
  EXPECT_NE(Mw("diff src/x.cpp 1 3").out.find("[-] one\n[+] three\n"), std::string::npos);
}

TEST_F(VersionDiffE2E, HelpDiffShowsBothFormsAndItsExamplesRun) {
  ASSERT_NO_FATAL_FAILURE(Fixture());
  const MwRun help = Mw("help diff");
  ASSERT_EQ(help.exitCode, 0) << help.err;
  std::smatch tries;
  ASSERT_TRUE(std::regex_search(help.out, tries, std::regex("\n      try: ([^\n]*)\n"))) << help.out;
  const std::string list = tries[1];
  std::vector<std::string> examples;
  const std::regex separator(" {3}\\| {3}");
  std::sregex_token_iterator piece(list.begin(), list.end(), separator, -1), end;
  for (; piece != end; ++piece) examples.push_back(*piece);
  bool files = false, versions = false;
  for (const std::string& example : examples) {
    const MwRun run = Mw(example);
    EXPECT_EQ(run.exitCode, 0) << example << "\n" << run.out << run.err;
    std::smatch names;
    ASSERT_TRUE(std::regex_search(run.out, names, std::regex("^=== FILE DIFF ===\nFILE1: (\\S+) .*\nFILE2: (\\S+) ")))
        << example << "\n" << run.out;
    (names[1] == names[2] ? versions : files) = true;
  }
  EXPECT_TRUE(files) << list;
  EXPECT_TRUE(versions) << list;
}

}  // namespace
