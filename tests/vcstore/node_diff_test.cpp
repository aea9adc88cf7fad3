#include <gtest/gtest.h>

#include "vcstore/node.h"

namespace {

std::unique_ptr<mrw::File> FileNode(const std::string& name, const std::string& bytes,
                                    std::vector<std::uint32_t> versions = {1}) {
  auto file = std::make_unique<mrw::File>();
  file->name = name;
  file->workingBytes = bytes;
  for (std::uint32_t v : versions) file->history.push_back(VersionRecord{v, {}, {}, bytes, false});
  file->versionNumber = versions.empty() ? 0 : versions.back();
  return file;
}

std::vector<std::string> ChildNames(const mrw::iFileSystemObj& node) {
  std::vector<std::string> names;
  for (const auto& child : static_cast<const mrw::Directory&>(node).children) names.push_back(child->name);
  return names;
}

std::string SummaryOf(const mrw::iFileSystemObj& node) {
  return static_cast<const mrw::File&>(*static_cast<const mrw::Directory&>(node).children.at(0)).workingBytes.str();
}

TEST(NodeDiff, FilesGiveALineReport) {
  auto a = FileNode("notes.txt", "a\nb\n", {1, 2});
  auto b = FileNode("notes.txt", "a\nc\n", {1, 2, 3});
  auto result = a->diff(b.get());
  const auto* report = mrw::AsFile(result.get());
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->name, "diff(notes.txt , notes.txt)");
  EXPECT_EQ(report->versionNumber, 0u);
  EXPECT_TRUE(report->history.empty());
  EXPECT_EQ(report->workingBytes.str().rfind("=== FILE DIFF ===\nFILE1: notes.txt  (v2)\nFILE2: notes.txt  (v3)\n", 0), 0u);
  EXPECT_NE(report->workingBytes.str().find("[ ] a\n[-] b\n[+] c\n[ ] \n=== END DIFF ===\n"), std::string::npos);

  auto none = a->diff(nullptr);
  EXPECT_EQ(none->name, "diff(notes.txt , null)");
  EXPECT_EQ(mrw::AsFile(none.get())->workingBytes, "=== FILE DIFF ===\nERROR: other side is not a File.\n");
  mrw::Directory folder;
  EXPECT_EQ(mrw::AsFile(a->diff(&folder).get())->workingBytes, "=== FILE DIFF ===\nERROR: other side is not a File.\n");
}

TEST(NodeDiff, FoldersCompareDirectFilesByBaseName) {
  mrw::Directory a;
  a.name = "A";
  mrw::Directory b;
  b.name = "B";
  a.children.push_back(FileNode("x/same.txt", "s"));
  b.children.push_back(FileNode("y/same.txt", "s"));
  a.children.push_back(FileNode("x/more.txt", "m", {1}));
  b.children.push_back(FileNode("y/more.txt", "m", {1, 2}));  // one more record: differs
  a.children.push_back(FileNode("x/mine.txt", "1"));
  b.children.push_back(FileNode("y/yours.txt", "2"));
  auto sub = std::make_unique<mrw::Directory>();
  sub->name = "x/sub";
  sub->children.push_back(FileNode("x/sub/deep.txt", "d"));
  a.children.push_back(std::move(sub));

  auto result = a.diff(&b);
  EXPECT_EQ(result->name, "diff(A , B)");
  EXPECT_EQ(ChildNames(*result), (std::vector<std::string>{"_DIFF_SUMMARY.txt", "more.txt @A", "more.txt @B",
                                                           "mine.txt @A", "yours.txt @B"}));
  EXPECT_EQ(SummaryOf(*result),
            "=== DIRECTORY DIFF ===\nA: A\nB: B\ndiffering files (identical files omitted to spare context):\n"
            "  [differs]   more.txt\n  [only in A] mine.txt\n  [only in B] yours.txt\n=== END DIRECTORY DIFF ===\n");
  // The copies are whole: history included.
  const auto* copyB = mrw::AsFile(static_cast<mrw::Directory&>(*result).children[2].get());
  EXPECT_EQ(copyB->history.size(), 2u);
}

TEST(NodeDiff, FoldersDifferingOnlyInAuthorsAreIdentical) {
  mrw::Directory a;
  a.name = "A";
  mrw::Directory b;
  b.name = "B";
  a.children.push_back(FileNode("f.txt", "1"));
  auto other = FileNode("f.txt", "1");
  other->history[0].author = MakeAuthorField("bob");
  other->history[0].dateTime = {2025, 1, 1, 0, 0, 0};
  b.children.push_back(std::move(other));
  auto result = a.diff(&b);
  EXPECT_EQ(ChildNames(*result), (std::vector<std::string>{"_DIFF_SUMMARY.txt"}));
  EXPECT_NE(SummaryOf(*result).find("  (none — trees are identical)\n"), std::string::npos);

  auto file = FileNode("f.txt", "1");
  auto againstFile = a.diff(file.get());
  EXPECT_EQ(againstFile->name, "diff(A , f.txt)");
  EXPECT_TRUE(ChildNames(*againstFile).empty());
  EXPECT_TRUE(ChildNames(*a.diff(nullptr)).empty());
}

}  // namespace
