// The shared frame: verb matching, unknown-verb and usage replies, argument
// conventions, and the one check of store paths typed from outside.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fscommands/arguments.h"
#include "interpreter/script_services.h"
#include "support/text.h"
#include "tests/fscommands/fs_fixture.h"

namespace {

using FrameTest = FsFixture;

const char kUnknownFsTail[] =
    "' (cat|rm|move|copy|restore). Use fsmk: to create, fsvctl: for checkout/checkin/log/diff/revert, fsraw: for a "
    "direct OS op.";

TEST_F(FrameTest, VerbsAreCaseSensitiveAndUnknownOnesListTheFamily) {
  const struct {
    const char* line;
    std::string reply;
  } cases[] = {
      {"fs:CAT a.txt", std::string("ERROR: unknown fs op 'CAT") + kUnknownFsTail},
      {"fs:list", std::string("ERROR: unknown fs op 'list") + kUnknownFsTail},
      {"fsvctl:Log <path>a.txt</path>",
       "ERROR: unknown fsvctl function 'Log' (checkout|checkin|revert|diff|log|open|timeline|emit)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
}

TEST_F(FrameTest, MissingArgumentsQuoteTheCanonicalVerb) {
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"fs:cat", "ERROR: usage  fs:cat <path>"},
      {"fs:read", "ERROR: usage  fs:cat <path>"},
      {"fs:delete", "ERROR: usage  fs:rm <path>"},
      {"fs:mv a.txt", "ERROR: usage  fs:move <src> <dst>"},
      {"fs:cp a.txt", "ERROR: usage  fs:copy <src> <dst>"},
      {"fs:undelete", "ERROR: usage  fs:restore <path>"},
      {"fsvctl:checkout", "ERROR: <path> required"},
      // Elements only: a bare word is no path.
      {"fsvctl:log a.txt", "ERROR: <path> required"},
      {"fsvctl:read <version>1</version>", "ERROR: <path> required"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
}

std::vector<std::string> gTurns;
void NoteTurn(Console& console, const std::string& command, const std::vector<std::string>& tokens) {
  gTurns.push_back(console.currentIdentity + "|" + command + "|" + JoinStrings(tokens, " "));
}

// The interpreter's wrapper frames the handler: one line, one turn, recorded
// by the outermost frame only.
TEST_F(FrameTest, EachLineIsOneTurnOfItsCaller) {
  Create("a.txt", "Hello, World\n");
  gTurns.clear();
  ScriptServices services;
  services.recordTurn = NoteTurn;
  InstallScriptServices(services);
  EXPECT_EQ(Run("  fs:cat a.txt ", "alice"), "Hello, World\n");
  EXPECT_EQ(Run("fsvctl:log <path>nope</path>", "bob"), "ERROR: no such file: nope");
  EXPECT_EQ(RunFsVerb(*console_, "cat", ""), "ERROR: usage  fs:cat <path>");
  InstallScriptServices(ScriptServices{});
  EXPECT_EQ(gTurns, (std::vector<std::string>{"alice|fs:cat a.txt|hello world",
                                              "bob|fsvctl:log <path>nope</path>|error no such file nope",
                                              "console|fs:cat|error usage fs cat path"}));
}

TEST(FrameArguments, NamedPathArg) {
  const struct {
    const char* args;
    const char* path;
  } cases[] = {
      {"<path>my docs/a b.txt</path>", "my docs/a b.txt"},
      {"<path><![CDATA[x</path>y]]></path>", "x</path>y"},
      {"plain.txt <content>hello</content>", "plain.txt"},
      {"word <path>element.txt</path>", "element.txt"},
      {"<path></path> fallback.txt", "<path></path>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NamedPathArg(c.args), c.path) << c.args;
}

TEST(FrameArguments, AtoiRule) {
  const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"12", 12},  {"  7x", 7}, {"-3", -3},    {"+4", 4},
      {"", 0},     {"x1", 0},   {"\t\n 9", 9}, {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(AtoiRule(c.text), c.value) << c.text;
}

// Store paths typed exactly are checked before any store joins them below
// its root: nothing outside the root is ever written, read or tombstoned.
TEST_F(FrameTest, UnsafeStorePathsAreRefusedBeforeAnyStoreOperation) {
  Create("a.txt", "alpha\n");
  const std::string root = primary_->GetDiskRoot();
  const std::string outside = JoinPath(data_.path(), "escape.txt");
  WriteFileBytes(outside, "keep me\n");

  const char* lines[] = {
      "fs:rm ../escape.txt",         "fs:rm /etc/hostname",           "fs:rm a//b.txt",
      "fs:restore ./a.txt",          "fs:move a.txt ../escape.txt",   "fs:move a.txt /tmp/abs.txt",
      "fs:copy a.txt ../escape.txt", "fs:cp a.txt sub//x.txt",        "fs:copy ../escape.txt b.txt",
      "fs:mv ../escape.txt b.txt",   "fsvctl:timeline <path>../..</path>",
  };
  for (const char* line : lines) {
    EXPECT_EQ(Run(line).rfind("ERROR: invalid store path '", 0), 0u) << line;
  }
  // Resolving verbs find nothing outside a root and say so.
  EXPECT_EQ(Run(Checkin("../escape.txt", "overwritten")), "ERROR: no such file: ../escape.txt");
  EXPECT_EQ(Run("fs:cat ../escape.txt"), "ERROR: no such file: ../escape.txt");
  EXPECT_EQ(Run("fs:cat " + outside), "ERROR: no such file: " + outside);

  EXPECT_EQ(Disk(outside), "keep me\n");
  EXPECT_EQ(Disk("/tmp/abs.txt"), "<missing>");
  EXPECT_EQ(Run("fs:cat a.txt"), "alpha\n");
  EXPECT_EQ(Disk(JoinPath(root, "a.txt")), "alpha\n");
  EXPECT_EQ(primary_->ListPaths().size(), 1u);
}

// A caller folder inside an enrolled root cannot climb out of it, even in a
// cache store, which loads files from disk on a miss.
TEST_F(FrameTest, ResolutionNeverLeavesARootThroughTheCallerFolder) {
  const std::string root = work_ / "cached";
  VcStore& cached = Enroll(root, true);
  VcPolicy policy;
  policy.cachewt = true;
  policy.watch = false;
  cached.SetPolicy(policy);
  cached.availableMemory = [] { return std::numeric_limits<std::uint64_t>::max(); };
  WriteFileBytes(work_ / "secret.txt", "secret\n");
  WriteFileBytes(root + "/inside.txt", "inside\n");

  CallerContext::Scope caller(root, false, true);
  EXPECT_EQ(Run("fs:cat inside.txt"), "inside\n");
  const std::string refused = "ERROR: ../secret.txt lies outside every enrolled project (" + root + ")";
  EXPECT_EQ(Run("fs:cat ../secret.txt"), refused);
  EXPECT_EQ(Run(Checkin("../secret.txt", "x")), refused);
  EXPECT_EQ(Run("fsmk:file ../secret.txt <content>x</content>"), refused);
  EXPECT_EQ(Disk(work_ / "secret.txt"), "secret\n");
}

}  // namespace
