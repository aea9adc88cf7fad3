// The shared frame: verb matching, unknown-verb and usage replies, argument
// conventions, and the one check of store paths typed from outside.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "fscommands/arguments.h"
#include "interpreter/script_services.h"
#include "support/paths.h"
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
      // Markup is never a name: an empty element does not fall back to
      // itself (nor to the content after it), and a <path> quoted inside a
      // CDATA section is content, not the path.
      {"<path></path> fallback.txt", ""},
      {"<path></path><content><![CDATA[x]]></content>", ""},
      {"<content>x</content>", ""},
      {"notes.md <content><![CDATA[see <path>other.md</path>]]></content>", "notes.md"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NamedPathArg(c.args), c.path) << c.args;
}

// A path element that names nothing is refused by the frame, whatever the
// family and verb (every verb each family lists, as its unknown-verb reply
// lists them), and a path verb given only blanks answers its usage: no
// store path and no disk name is ever made of markup or of white space.
TEST_F(FrameTest, AnEmptyOrBlankPathIsRefusedByEveryVerbAndMakesNothing) {
  VcStore& store = Enroll(work_ / "root", true);
  Create("a.txt", "a\n", &store);
  ASSERT_TRUE(WriteFileBytes(work_ / "root/a.txt", "a\n"));
  const char* const blanks[] = {"", " ", "\t"};
  std::size_t verbs = 0;
  for (const char* family : {"fs", "fslock", "fsmk", "fsraw", "fsstat", "fssys", "fsvctl"}) {
    const std::string unknown = Run(std::string(family) + ":no-such-verb");
    const std::size_t open = unknown.find("' (") + 3;
    std::string listed = unknown.substr(open, unknown.find(')', open) - open);
    std::replace(listed.begin(), listed.end(), '|', ' ');
    for (const std::string& verb : SplitBlanks(listed)) {
      ++verbs;
      for (const char* blank : blanks) {
        const std::string line = std::string(family) + ":" + verb + " <path>" + blank + "</path>";
        // An emit's empty path is the whole store; a blank one still names nothing.
        if (blank[0] == '\0' && EmptyPathMeansWhole(family, verb)) {
          EXPECT_EQ(Run(line).rfind("ERROR: empty path", 0), std::string::npos) << line;
          continue;
        }
        EXPECT_EQ(Run(line).rfind("ERROR: empty path", 0), 0u) << line << " -> " << Run(line);
        const std::string withContent = line + "<content><![CDATA[x]]></content>";
        EXPECT_EQ(Run(withContent).rfind("ERROR: empty path", 0), 0u) << withContent;
      }
    }
  }
  EXPECT_GE(verbs, 30u);
  const char* const pathVerbs[] = {
      "fs:cat",        "fs:rm",         "fs:move",          "fs:copy",        "fs:restore",    "fslock:status",
      "fslock:toggle", "fslock:transfer", "fsmk:file",      "fsmk:dir",       "fsraw:copy",    "fsraw:move",
      "fsraw:remove",  "fsstat:exists", "fsstat:version",   "fsstat:ls",      "fssys:reload",  "fssys:flush",
      "fsvctl:checkout", "fsvctl:checkin", "fsvctl:revert", "fsvctl:log",     "fsvctl:open"};
  for (const char* verb : pathVerbs) {
    for (const char* blank : blanks) {
      const std::string line = std::string(verb) + " " + blank;
      EXPECT_EQ(Run(line).rfind("ERROR: ", 0), 0u) << line;
    }
  }
  EXPECT_EQ(store.ListPaths(), std::vector<std::string>{"a.txt"});
  std::vector<std::string> onDisk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work_.path())) onDisk.push_back(entry.path());
  EXPECT_EQ(onDisk, (std::vector<std::string>{work_ / "root", work_ / "root/a.txt"}));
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
