#include "interpreter/manual.h"

#include <gtest/gtest.h>

#include "interpreter/console.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/text.h"
#include "tests/platform/temp_folder.h"

namespace {

class ManualTest : public ::testing::Test {
 protected:
  void Page(const std::string& name, const std::string& text) {
    MakeDirectories(ParentPath(folder_ / name));
    ASSERT_TRUE(WriteFileBytes(folder_ / name, text));
  }
  std::string Manual(const std::string& argument) { return ManualCommandAt(console_, folder_.path(), argument); }

  testing_files::TempFolder folder_;
  Console console_{nullptr};
};

TEST_F(ManualTest, ListsEveryPageWithItsTitleAndPrintsTheBestMatch) {
  Page("watch.md", "## Watch — file events\r\nbody\n");
  Page("awatch.md", "intro # not a heading\n# Real\n");
  Page("Zeta.md", "no title at all");
  Page("guide/intro.md", "# Intro\n");
  Page("notes.txt", "#plain text page\n");
  Page("empty.md", "");
  Page(".hidden.md", "# Hidden\n");
  Page("draft.md.tmp$", "# half written\n");

  EXPECT_EQ(Manual(""),
            "OK: 6 manual page(s) — `manual <page>` reads one (partial names match)\n"
            "  Zeta.md\n"
            "  awatch.md  — not a heading\n"
            "  empty.md\n"
            "  guide/intro.md  — Intro\n"
            "  notes.txt  — plain text page\n"
            "  watch.md  — Watch — file events\n");

  EXPECT_EQ(Manual("watch"), "## Watch — file events\r\nbody\n");  // exact beats a substring that sorts first
  EXPECT_EQ(Manual("  WATCH.MD "), "## Watch — file events\r\nbody\n");
  EXPECT_EQ(Manual("atc"), "intro # not a heading\n# Real\n");
  EXPECT_EQ(Manual("intro"), "# Intro\n");
  EXPECT_EQ(Manual("empty"), "");
  EXPECT_EQ(Manual("nope"), "ERROR: no manual page matching 'nope' — `manual` lists them");
}

TEST_F(ManualTest, AHelpTopicWordOpensTheTopicsPage) {
  Page("20-work.md", "# work lanes\n");
  Page("23-terminals.md", "# terminals\n");
  Page("mterm-notes.md", "# notes on mterm\n");
  Page("scan.md", "# a page named scan\n");
  EXPECT_EQ(Manual("lanes"), "# work lanes\n");
  EXPECT_EQ(Manual("MTERM"), "# terminals\n");       // the topic's page before a name containing the word
  EXPECT_EQ(Manual("scan"), "# a page named scan\n");  // an exact name before the topic's page
  EXPECT_EQ(Manual("scanner"), "ERROR: no manual page matching 'scanner' — `manual` lists them");  // page absent
}

TEST_F(ManualTest, NoPagesIsAnErrorNamingTheFolder) {
  const std::string missing = folder_ / "absent";
  for (const char* argument : {"", "grep"}) {
    EXPECT_EQ(ManualCommandAt(console_, missing, argument),
              "ERROR: no manual pages found in " + missing + " (drop .md files there)");
  }
}

TEST(MarkdownTitle, TakesTheFirstHashLine) {
  const struct {
    const char* text;
    const char* title;
  } cases[] = {
      {"# Title\nmore", "Title"}, {"###   Deep  \r\n", "Deep"}, {"x\n#", ""},
      {"no hash", ""},            {"a #b c\n# d", "b c"},       {"#\t tab\n", "\t tab"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkdownTitle(c.text), c.title) << c.text;
}

// The build copies docs/manual beside mw; the pages there are what users read.
TEST(ManualPages, TheBuiltManualListsItsPagesWithTitles) {
  Console console(nullptr);
  const std::string folder = JoinPath(ParentPath(MW_BINARY), "docs/manual");
  const std::string listing = ManualCommandAt(console, folder, "");
  ASSERT_TRUE(HasPrefix(listing, "OK: ")) << listing;
  for (const std::string& line : SplitLines(listing)) {
    if (HasPrefix(line, "  ")) {
      EXPECT_NE(line.find("  — "), std::string::npos) << "page without a title: " << line;
    }
  }
  EXPECT_TRUE(HasPrefix(ManualCommandAt(console, folder, "plain"), "# ")) << "a page on plain language";
}

}  // namespace
