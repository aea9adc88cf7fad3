#include "server/meistro_routes.h"

#include <mutex>

#include "orchestration/meistros.h"
#include "support/agent_words.h"
#include "support/chat_mutex.h"
#include "support/name_registry.h"
#include "worklanes/harness_hold.h"
#include "worklanes/task_files.h"

namespace {

HttpAnswer BadName() { return JsonError("400 Bad Request", "bad name"); }

// A number parameter the atoi way (saturated), or -1 when empty or absent.
std::int32_t NumberOr(const HttpRequest& request, const char* name) {
  const std::string text = GetParam(request.query, name);
  return text.empty() ? -1 : ReadTaskNumber(text);
}

}  // namespace

HttpAnswer HandleMeistroList(const HttpRequest&) {
  std::string body;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    body = MeistrosJson();
  }
  return TextAnswer("200 OK", "application/json", body);
}

HttpAnswer HandleMeistroNew(const HttpRequest& request) {
  const std::string name = GetParam(request.query, "name");
  if (const std::string error = SplicedWordError("meistro name", name); !error.empty())
    return JsonError("400 Bad Request", error);
  if (!IsMeistroName(name)) return BadName();
  {
    HarnessHold hold;  // its release writes the state file
    if (const std::string refusal = OwnHolderRefusal(name); !refusal.empty()) return JsonError("409 Conflict", refusal);
    CreateMeistro(name);
  }
  return JsonOk(",\"meistro\":" + JsonString(name));
}

HttpAnswer HandleMeistroCrew(const HttpRequest& request) {
  const std::string name = GetParam(request.query, "name");
  const std::string role = GetParam(request.query, "role");
  const std::string bot = GetParam(request.query, "bot");
  if (!IsMeistroName(name) || !IsCrewBotName(bot)) return BadName();
  const bool remove = GetParam(request.query, "op") == "remove";
  bool done = false;
  {
    HarnessHold hold;
    // A member's prompts and direct messages go to whoever bears its name.
    if (const std::string refusal = remove ? "" : OwnHolderRefusal(bot); !refusal.empty())
      return JsonError("409 Conflict", refusal);
    done = remove ? RemoveCrewMember(name, role, bot) : AddCrewMember(name, role, bot);
  }
  return done ? JsonOk() : JsonError("404 Not Found", "no such meistro/role");
}

HttpAnswer HandleMeistroDelete(const HttpRequest& request) {
  const std::string name = GetParam(request.query, "name");
  if (!IsMeistroName(name)) return BadName();
  bool done = false;
  {
    HarnessHold hold;
    done = DeleteMeistro(name);
  }
  return done ? JsonOk(",\"deleted\":" + JsonString(name)) : JsonError("404 Not Found", "no such meistro");
}

HttpAnswer HandleMeistroStatus(const HttpRequest& request) {
  const std::string name = GetParam(request.query, "name");
  const std::string bot = GetParam(request.query, "bot");
  if (!IsMeistroName(name) || !IsCrewBotName(bot)) return BadName();
  const std::int32_t light = NumberOr(request, "status");
  const std::int32_t step = NumberOr(request, "step");
  bool done = false;
  {
    HarnessHold hold;
    done = SetCrewStatus(name, GetParam(request.query, "role"), bot, light, step);
  }
  return done ? JsonOk() : JsonError("404 Not Found", "no such meistro/role/bot");
}
