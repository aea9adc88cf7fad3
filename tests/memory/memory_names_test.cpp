// A context or topic name a memory line chooses is drawn on the page as
// written: a new one holding a character a reader cannot see is refused
// with the reason, on every verb that would make it; one stored before
// stays readable and usable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/context.h"
#include "memory/registry.h"
#include "memory/topics.h"
#include "platform/files.h"
#include "tests/memory/verbs_fixture.h"

namespace {

class MemoryNamesTest : public testing_memory::VerbsFixture {};

TEST_F(MemoryNamesTest, ANewNameWithAnUnseenCharacterIsRefused) {
  const struct {
    std::string line;
    const char* refusal;
  } rows[] = {
      {"memory.add bot, ctx\u202Eevil, plan, , x",
       "ERROR: the context name 'ctx<U+202E>evil' holds a direction character (U+202E): a name shows every "
       "character it holds"},
      {"memory.addmemo bot, {ok, ctx\u200Dz}, plan, , note, x", "context name 'ctx<U+200D>z' holds an invisible"},
      {"memory.browse bot, blank\u2800", "context name 'blank<U+2800>' holds an invisible character (U+2800)"},
      {"memory.getmemo bot, c\u0007d, t, 1", "context name 'c<U+0007>d' holds a control character"},
      {"memory.retrieve bot, r\u2066, t", "context name 'r<U+2066>' holds a direction character"},
      {"memory.clone bot, ok, copy\u00A0two", "context name 'copy<U+00A0>two' holds an invisible"},
      {"memory.add bot, ok, top\u200Bic, , x",
       "ERROR: memory 'top<U+200B>ic' not stored in context(s): ok (the topic 'top<U+200B>ic' holds an invisible "
       "character (U+200B): a name shows every character it holds)"},
      {"memory.addmemo bot, ok, t\u202Dx, , , x", "the topic 't<U+202D>x' holds a direction character"},
      {"memory.add bot, bad\xFFname, t, , x", "context name 'bad<0xFF>name' is not valid UTF-8"},
  };
  for (const auto& row : rows) {
    const std::string answer = Line(row.line);
    EXPECT_EQ(answer.rfind("ERROR: ", 0), 0u) << row.line << "\n" << answer;
    EXPECT_NE(answer.find(row.refusal), std::string::npos) << row.line << "\n" << answer;
  }
  // No refused line left a context behind.
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(contexts(), entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "ok");
  EXPECT_EQ(Line("memory.memos bot, ok, top\u200Bic"), "ERROR: no memory 'top\u200Bic' in context 'ok'");
  // Names a reader can see, in any script, are taken.
  EXPECT_EQ(Line("memory.add bot, \u65E5\u672C, Zo\u00EB two, , x"),
            "OK: memory 'Zo\u00EB two' added to context(s): \u65E5\u672C");
}

// A store that holds such names from before: the context opens and lists,
// its topic is read, appended to and deleted, after a restart too.
TEST_F(MemoryNamesTest, NamesStoredBeforeStayUsable) {
  const std::string context = "old\u202Ectx", topic = "top\u200Bic";
  {
    MemoryContext& stored = OpenContextDir(console_, context);
    ContextHold hold(stored);
    ASSERT_NE(AppendMemoryRecord(stored, topic, {}, "first", 0), kAppendFailed);
  }
  for (int restart = 0; restart < 2; ++restart) {
    SCOPED_TRACE(restart == 0 ? "open" : "after a restart");
    EXPECT_EQ(Line("memory.getmemo bot, " + context + ", " + topic + ", 1"), "OK: memo 1/1 [untyped]\nfirst");
    EXPECT_EQ(Line("memory.addmemo bot, " + context + ", " + topic + ", , , second").rfind("OK: memo 2 ", 0), 0u);
    EXPECT_EQ(Line("memory.deletememo bot, " + context + ", " + topic + ", 2").rfind("OK: ", 0), 0u);
    EXPECT_NE(Line("memory.contexts bot").find(context), std::string::npos);
    console_.memoryContexts.clear();
  }
  EXPECT_EQ(Line("memory.add bot, " + context + ", " + topic + ", , again"),
            "OK: memory '" + topic + "' added to context(s): " + context);
  EXPECT_EQ(Line("memory.add bot, " + context + ", new\u200Btopic, , x").rfind("ERROR: ", 0), 0u);
}

}  // namespace
