// The action log's bound and cut, and dialog bindings.
#include <gtest/gtest.h>

#include <mutex>

#include "chat/action_log.h"
#include "chat/dialog_bindings.h"
#include "support/chat_mutex.h"
#include "support/json.h"
#include "support/utf8.h"

namespace {

std::string DetailOfLast() { return JsonFindString(ActionLog.back().text, "detail"); }

}  // namespace

TEST(ActionLog, DetailCutOnACharacterBoundary) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  const struct {
    std::string detail;
    std::string entered;
  } cases[] = {
      {std::string(400, 'd'), std::string(400, 'd')},
      {std::string(401, 'd'), std::string(400, 'd') + "..."},
      {std::string(399, 'd') + "\xc3\xa9", std::string(399, 'd') + "..."},
      {"bad\xfe", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    AppendActionLog("bot", "chat", c.detail);
    EXPECT_EQ(DetailOfLast(), c.entered);
    EXPECT_TRUE(IsValidUtf8(ActionLog.back().text));
  }
  AppendActionLog("b\"o", "dm>x", "line\nbreak");
  EXPECT_NE(ActionLog.back().text.find("\"bot\":\"b\\\"o\",\"action\":\"dm>x\",\"detail\":\"line\\nbreak\"}"),
            std::string::npos);
}

TEST(ActionLog, RingKeepsTheNewest3000) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  const std::uint64_t start = ActionSeq;
  for (int i = 0; i < 3001; ++i) AppendActionLog("bot", "chat", std::to_string(i));
  EXPECT_EQ(ActionSeq, start + 3001);
  ASSERT_EQ(ActionLog.size(), 3000u);
  EXPECT_EQ(ActionLog.front().seq, start + 2);
  EXPECT_EQ(ActionLog.back().seq, start + 3001);
  EXPECT_EQ(ActionLogSince(ActionSeq, 3000), "");
  EXPECT_EQ(ActionLogSince(ActionSeq - 1, 3000), ActionLog.back().text);
  EXPECT_EQ(ActionLogSince(0, 3000).size(), ActionLogSince(start, 3000).size());  // no gap marker
}

TEST(DialogBindings, SecondBindingReplacesTheFirst) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  SetDialogBinding("zz-bind", "c1", "t1");
  SetDialogBinding("zz-bind", "c2", "t\"2");
  const std::string json = DialogBindingsJson();
  EXPECT_NE(json.find("{\"channel\":\"zz-bind\",\"ctx\":\"c2\",\"topic\":\"t\\\"2\"}"), std::string::npos);
  EXPECT_EQ(json.find("c1"), std::string::npos);
}
