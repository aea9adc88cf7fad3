#include "support/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/files.h"
#include "support/caller_context.h"
#include "support/roots.h"
#include "tests/platform/temp_folder.h"

namespace {

using testing_files::EnvGuard;
using testing_files::TempFolder;

TEST(Paths, JoinBaseAndParent) {
  struct {
    const char *a, *b, *joined;
  } joins[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"", "b", "b"}, {"a", "", "a"},
               {"a", "/b", "a//b"}, {"/", "x", "/x"}, {"a\\", "b", "a\\/b"}};
  for (const auto& row : joins) EXPECT_EQ(JoinPath(row.a, row.b), row.joined) << row.a << " + " << row.b;

  struct {
    const char *path, *base, *parent;
  } splits[] = {{"dir/", "", "dir"},       {"x.txt", "x.txt", ""},  {"/x", "x", ""},
                {"a/b/", "", "a/b"},       {"/a/b", "b", "/a"},     {"/", "", ""},
                {"a\\b", "a\\b", ""},      {"", "", ""}};
  for (const auto& row : splits) {
    EXPECT_EQ(BaseName(row.path), row.base) << row.path;
    EXPECT_EQ(ParentPath(row.path), row.parent) << row.path;
  }
}

TEST(Paths, Predicates) {
  EXPECT_TRUE(IsAbsolutePath("/"));
  EXPECT_TRUE(IsAbsolutePath("/x"));
  EXPECT_FALSE(IsAbsolutePath(""));
  EXPECT_FALSE(IsAbsolutePath("C:/x"));  // no drive letters here
  EXPECT_FALSE(IsAbsolutePath("\\x"));
  EXPECT_TRUE(LooksLikePath("a/b"));
  EXPECT_TRUE(LooksLikePath("x.txt"));
  EXPECT_FALSE(LooksLikePath("a\\b"));
  EXPECT_FALSE(LooksLikePath("word"));
}

TEST(Paths, TrailingSeparatorsAndQuotes) {
  EXPECT_EQ(StripTrailingSeparators("/a/b//"), "/a/b");
  EXPECT_EQ(StripTrailingSeparators("///"), "");
  EXPECT_EQ(StripTrailingSeparators("a\\"), "a\\");

  struct {
    const char *in, *out;
  } forward[] = {{"a\\b\\", "a\\b\\"}, {"a/b/", "a/b"}, {"/", "/"}, {"a//", "a/"}, {"", ""}};
  for (const auto& row : forward) EXPECT_EQ(ToForwardSlashes(row.in), row.out) << row.in;

  struct {
    const char *in, *out;
  } unquote[] = {{"  \" a b \"  ", "a b"}, {"'x'", "'x'"}, {"\"", "\""}, {"dir/", "dir/"}, {"\"\"", ""}};
  for (const auto& row : unquote) EXPECT_EQ(UnquoteArg(row.in), row.out) << row.in;

  struct {
    const char *in, *out;
  } normalize[] = {{" '/home/u/dir/' ", "/home/u/dir"}, {"/", "/"},        {"ab/", "ab/"},
                   {"abc/", "abc"},                      {"/a//", "/a/"},   {"\"x'", "\"x'"},
                   {"\t\"/p q/\"\r\n", "/p q"},          {"'", "'"},        {"", ""}};
  for (const auto& row : normalize) EXPECT_EQ(NormalizePathArg(row.in), row.out) << row.in;
}

TEST(Paths, ComparisonIsByteForByte) {
  EXPECT_TRUE(PathEqualsNoCase("", ""));
  EXPECT_TRUE(PathEqualsNoCase("/a/B", "/a/B"));
  EXPECT_FALSE(PathEqualsNoCase("A.txt", "a.txt"));
  EXPECT_FALSE(PathEqualsNoCase("a/b", "a\\b"));

  EXPECT_EQ(PathKey("/Dir//File"), "/Dir/File");
  EXPECT_EQ(PathKey("//a///b/"), "/a/b/");
  EXPECT_EQ(PathKey("a\\\\b"), "a\\\\b");
  EXPECT_NE(PathKey("/A"), PathKey("/a"));
}

TEST(Paths, IsUnderRoot) {
  struct {
    const char *path, *root;
    bool under;
    const char* rest;
  } rows[] = {
      {"/work/src/a.cpp", "/work", true, "src/a.cpp"},
      {"/Work/src", "/work", false, ""},
      {"/workshop/a", "/work", false, ""},
      {"/work", "/work", false, ""},
      {"/work/", "/work", false, ""},
      {"/work//x", "/work", true, "/x"},
      {"/x", "/", false, ""},  // the root is expected without its trailing "/"
  };
  for (const auto& row : rows) {
    std::string rest = "untouched";
    EXPECT_EQ(IsUnderRoot(row.path, row.root, &rest), row.under) << row.path << " in " << row.root;
    EXPECT_EQ(rest, row.under ? row.rest : "untouched") << row.path;
  }
  EXPECT_TRUE(IsUnderRoot("/work/a", "/work"));
}

TEST(Paths, FullPathNameResolvesDotsAsText) {
  EnvGuard env;
  TempFolder tmp;
  ASSERT_TRUE(env.Chdir(tmp.path()));
  const std::string cwd = FullPathName(".");
  struct {
    const char *in, *out;
  } absolute[] = {{"/a/./b/../c", "/a/c"}, {"/..", "/"},         {"/a/b/", "/a/b/"}, {"//a//b", "/a/b"},
                  {"/", "/"},              {"/a/b/..", "/a"},    {"", ""}};
  for (const auto& row : absolute) EXPECT_EQ(FullPathName(row.in), row.out) << row.in;
  EXPECT_EQ(FullPathName("x/../y"), cwd + "/y");
  EXPECT_EQ(FullPathName("sub/"), cwd + "/sub/");
  // The disk is not asked: a link is not resolved.
  ASSERT_EQ(::symlink("/usr", (tmp / "link").c_str()), 0);
  EXPECT_EQ(FullPathName("link/.."), cwd);
}

TEST(Paths, ResolveAbsolutePathStartsFromTheCallersElseTheExecutablesFolder) {
  EnvGuard env;
  TempFolder tmp;
  ASSERT_TRUE(env.Chdir(tmp.path()));  // the current folder plays no part
  EXPECT_EQ(ResolveAbsolutePath("sub/file.txt"), ExeDirectory() + "/sub/file.txt");
  EXPECT_EQ(ResolveAbsolutePath(" '../x/' "), ParentPath(ExeDirectory()) + "/x");
  EXPECT_EQ(ResolveAbsolutePath("/a/b/../c/"), "/a/c");
  EXPECT_EQ(ResolveAbsolutePath("  "), "");
  {
    // A line from a client resolves against the folder the client stands in.
    CallerContext::Scope caller("/srv/project", false, true);
    EXPECT_EQ(ResolveAbsolutePath("sub/../file.txt"), "/srv/project/file.txt");
    EXPECT_EQ(ResolveAbsolutePath("/etc/x"), "/etc/x");
  }
  EXPECT_EQ(ResolveAbsolutePath("file.txt"), ExeDirectory() + "/file.txt");
}

TEST(Paths, CanonicalPathKeyKeepsTheMissingTail) {
  EnvGuard env;
  TempFolder tmp;
  ASSERT_EQ(::mkdir((tmp / "Real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("Real", (tmp / "alias").c_str()), 0);
  const std::string real = *platform::RealPath(tmp / "Real");  // /tmp itself may be a link

  EXPECT_EQ(CanonicalPathKey(tmp / "Real/new/File.txt"), real + "/new/File.txt");
  EXPECT_EQ(CanonicalPathKey(tmp / "alias//new/./File.txt"), real + "/new/File.txt");
  EXPECT_EQ(CanonicalPathKey(tmp / "alias"), real);
  ASSERT_TRUE(env.Chdir(tmp.path()));
  EXPECT_EQ(CanonicalPathKey("alias/new/../x"), real + "/x");
  EXPECT_EQ(CanonicalPathKey("/no_such_top/a//b"), "/no_such_top/a/b");
  EXPECT_NE(CanonicalPathKey(tmp / "real"), real);  // case matters
}

TEST(Paths, SafeRelativePaths) {
  for (const char* good : {"a", "a/b.txt", "dir/sub/file", "..a", "a..", ".hidden", "a\\b", "x y/z"}) {
    EXPECT_TRUE(IsSafeRelativePath(good)) << good;
  }
  for (const char* bad : {"", "/a", "a/", "a//b", ".", "..", "./a", "a/./b", "a/../b", "../a", "a/..", "//"}) {
    EXPECT_FALSE(IsSafeRelativePath(bad)) << bad;
  }
  EXPECT_FALSE(IsSafeRelativePath(std::string("a\0b", 3)));
}

}  // namespace
