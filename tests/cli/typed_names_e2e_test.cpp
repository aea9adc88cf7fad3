// A name is the one typed, through the real mw and its resident: a word the
// shell passed whole is one name on every verb that reads a name (the plain
// requests and the file verbs), a plain line whose words could be another
// file's name is refused with the way to quote it, every name a listing,
// find or exists prints reads back from where it was printed, and "--" ends
// the front door's options. Each case looks at the files themselves (their
// bytes on disk, their tombstones in the listing), not only at the answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../server/test_server.h"
#include "mw_process.h"

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

std::string TypedNamesFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A project in which three names share the word x.md and two share
// notes.md, a name holding a TAB lies beside one holding the four bytes
// \x09, and one holds a backslash that is no escape; each file holds its
// own name.
class TypedNames : public testing::Test {
 protected:
  void SetUp() override {
    project_ = world_.work() + "/project";
    std::filesystem::create_directories(project_ + "/sub");
    for (const char* name : {"my x.md", "x.md", "x.md backup", "my notes.md", "notes.md", "sub/lexer.py",
                             "tab\tname.txt", "tab\\x09name.txt", "back\\slash.txt"}) {
      std::ofstream(project_ + "/" + name) << name;
    }
    std::ofstream(project_ + "/flags.txt") << "use --conf here\nand --port there\nor --home\n";
    ASSERT_EQ(testing_mw::AnswerOf(world_.Run(port_, {"enroll", project_})).rfind("OK: enrolled", 0), 0u);
    world_.SetStartFolder(project_);
  }

  // The listing's row of the name: "f" live, "t" tombstoned, "" not listed.
  std::string RowKind(const std::string& name) {
    const std::string listing = testing_mw::AnswerOf(world_.Run(port_, {"ls"}));
    std::istringstream rows(listing);
    for (std::string row; std::getline(rows, row);) {
      const std::size_t tab = row.find('\t');
      if (tab != std::string::npos && row.substr(tab + 1) == name && row.size() > 2) return row.substr(2, 1);
    }
    return "";
  }

  MwWorld world_;
  const std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
  std::string project_;
};

TEST_F(TypedNames, AWordTheShellPassedWholeIsOneName) {
  struct Case {
    std::vector<std::string> words;
    int exitCode;
    std::string answerHas;
  };
  const Case cases[] = {
      {{"read", "my notes.md"}, 0, "my notes.md"},
      {{"fs:cat", "my notes.md"}, 0, "my notes.md"},
      {{"exists", "my notes.md"}, 0, "OK: yes  file  my notes.md"},
      {{"rm", "draft x.md"}, 1, "no such file: draft x.md"},
      {{"fs:rm", "draft x.md"}, 1, "no such file: draft x.md"},
      {{"write", "my x.md", "content:", "replaced with words"}, 0, "checked in my x.md v2"},
      {{"rm", "x.md backup"}, 0, "tombstoned x.md backup"},
      {{"fs:copy", "my notes.md", "copy of x.md"}, 0, "copied my notes.md -> copy of x.md"},
  };
  for (const Case& c : cases) {
    const MwRun run = world_.Run(port_, c.words);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.words.front() << " " << c.words[1] << ": " << testing_mw::AnswerOf(run);
    EXPECT_NE(testing_mw::AnswerOf(run).find(c.answerHas), std::string::npos)
        << c.words.front() << " " << c.words[1] << ": " << testing_mw::AnswerOf(run);
  }
  // Only the files named were touched.
  EXPECT_EQ(TypedNamesFileText(project_ + "/x.md"), "x.md");
  EXPECT_EQ(TypedNamesFileText(project_ + "/my x.md"), "replaced with words");
  EXPECT_EQ(TypedNamesFileText(project_ + "/copy of x.md"), "my notes.md");
  EXPECT_EQ(RowKind("x.md"), "f");
  EXPECT_EQ(RowKind("x.md backup"), "t");
  EXPECT_EQ(RowKind("my x.md"), "f");
}

TEST_F(TypedNames, APlainLineThatCouldNameAnotherFileIsRefusedWithHowToQuote) {
  const std::vector<std::string> lines = {"read my notes.md", "rm x.md backup", "rm my x.md",
                                          "write my x.md content: replaced", "history my x.md"};
  for (const std::string& line : lines) {
    const MwRun run = world_.Run(port_, {line});
    EXPECT_EQ(run.exitCode, 1) << line << ": " << testing_mw::AnswerOf(run);
    EXPECT_NE(testing_mw::AnswerOf(run).find("in double quotes"), std::string::npos) << line << ": " << run.err;
  }
  EXPECT_EQ(RowKind("x.md"), "f");
  EXPECT_EQ(RowKind("x.md backup"), "f");
  EXPECT_EQ(TypedNamesFileText(project_ + "/x.md"), "x.md");
  // A line whose words name no other file still reads as it did, and the
  // quoted form the refusal shows is taken.
  EXPECT_EQ(testing_mw::AnswerOf(world_.Run(port_, {"read the notes.md"})), "notes.md");
  EXPECT_EQ(testing_mw::AnswerOf(world_.Run(port_, {"read \"my notes.md\""})), "my notes.md");
}

TEST_F(TypedNames, EveryPrintedNameReadsBackFromWhereItWasPrinted) {
  const std::string listing = testing_mw::AnswerOf(world_.Run(port_, {"ls"}));
  const std::pair<const char*, const char*> printed[] = {
      {"tab\\x09name.txt", "tab\tname.txt"},
      {"tab\\\\x09name.txt", "tab\\x09name.txt"},
      {"back\\\\slash.txt", "back\\slash.txt"},
  };
  for (const auto& [shown, bytes] : printed) {
    EXPECT_NE(listing.find(std::string("\t") + shown + "\n"), std::string::npos) << shown << "\n" << listing;
    EXPECT_EQ(testing_mw::AnswerOf(world_.Run(port_, {"fs:cat", shown})), bytes) << shown;
    EXPECT_EQ(testing_mw::AnswerOf(world_.Run(port_, {"read", shown})), bytes) << shown;
  }
  // A backslash that is no escape is still taken as typed.
  EXPECT_EQ(testing_mw::AnswerOf(world_.Run(port_, {"fs:cat", "back\\slash.txt"})), "back\\slash.txt");

  // From a subfolder, find and exists print the name as it is typed there.
  world_.SetStartFolder(project_ + "/sub");
  for (const char* verb : {"find", "exists"}) {
    const std::string answer = testing_mw::AnswerOf(world_.Run(port_, {verb, "lexer.py"}));
    EXPECT_EQ(answer.rfind("OK: yes  file  lexer.py", 0), 0u) << verb << ": " << answer;
  }
  EXPECT_EQ(testing_mw::AnswerOf(world_.Run(port_, {"fs:cat", "lexer.py"})), "sub/lexer.py");
  const std::string above = testing_mw::AnswerOf(world_.Run(port_, {"exists", "../x.md"}));
  EXPECT_EQ(above.rfind("OK: yes  file  ../x.md", 0), 0u) << above;
  EXPECT_EQ(testing_mw::AnswerOf(world_.Run(port_, {"fs:cat", "../x.md"})), "x.md");
}

TEST_F(TypedNames, DoubleDashEndsTheFrontDoorsOptions) {
  for (const char* option : {"--conf", "--port", "-p", "--home"}) {
    const MwRun run = world_.Run(port_, {"grep", "-F", "--", option, "flags.txt"});
    EXPECT_EQ(run.exitCode, 0) << option << ": " << testing_mw::AnswerOf(run);
    EXPECT_NE(run.out.find(option), std::string::npos) << option << ": " << testing_mw::AnswerOf(run);
  }
  // Before the first word "--" is the front door's own and goes.
  const MwRun read = world_.Run(port_, {"--", "fs:cat", "x.md"});
  EXPECT_EQ(read.exitCode, 0) << testing_mw::AnswerOf(read);
  EXPECT_EQ(read.out, "x.md");
}

}  // namespace
