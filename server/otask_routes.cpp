#include "server/otask_routes.h"

#include <mutex>

#include "orchestration/otask_list.h"
#include "support/chat_mutex.h"

// The answer is built under ChatMutex and written after it is let go, so a
// slow reader never holds the chat.
HttpAnswer HandleOtaskList(const HttpRequest&) {
  std::string body;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    body = OtaskListJson();
  }
  return TextAnswer("200 OK", "application/json", body);
}
