// Runs otask verb lines in-process, the way the chat hands them over, and
// reads back the one reply: the direct message queued for the caller's
// long poll.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "../chat/chat_workspace.h"
#include "orchestration/otask.h"
#include "orchestration/otask_verbs.h"
#include "support/caller_context.h"
#include "support/chat_mutex.h"
#include "support/json.h"

namespace otask_test {

// The reply the caller got for the line ("" when none came). operatorPage:
// the line came from the person's own page (the operator capability).
inline std::string Say(const std::string& caller, const std::string& line, bool operatorPage = false) {
  chat_test::Workspace();
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    PresenceMap[caller].pending.clear();
    RecountPending(PresenceMap[caller]);
  }
  {
    CallerContext::OperatorScope proven(operatorPage);
    RunOtaskVerb(caller, line);
  }
  std::lock_guard<std::mutex> lock(ChatMutex);
  std::deque<ChatLine>& pending = PresenceMap[caller].pending;
  // The reply goes out last, after any message the verb sent the caller.
  for (auto it = pending.rbegin(); it != pending.rend(); ++it)
    if (it->str().find("\"from\":\"taskharness\"") != std::string::npos) return JsonFindString(*it, "text");
  return "";
}

// A copy of the owner's otask (default when there is none).
inline Otask Snapshot(const std::string& owner) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  const Otask* task = FindOtask(owner);
  return task != nullptr ? *task : Otask{};
}

// Otasks and their files outlive a test in the one test process (and a
// repeated run): a test that needs the owner to have none forgets it first.
inline void ForgetOtask(const std::string& owner) {
  chat_test::Workspace();
  std::lock_guard<std::mutex> lock(ChatMutex);
  Otasks.erase(owner);
  std::error_code ignored;
  std::filesystem::remove(OtaskFilePath(owner), ignored);
}

}  // namespace otask_test
