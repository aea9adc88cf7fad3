#include "agentproto/agent_http_doors.h"

#include "agentproto/a2a_door.h"
#include "agentproto/oai_gateway.h"
#include "server/agent_doors.h"
#include "server/mcp_door.h"
#include "support/json.h"

namespace {

bool IsA2aMethod(const std::string& method) {
  static const char* const kA2aMethods[] = {"message/send", "message/stream", "tasks/get", "tasks/cancel",
                                            "tasks/resubscribe"};
  for (const char* name : kA2aMethods)
    if (method == name) return true;
  return false;
}

}  // namespace

HttpAnswer DispatchJsonRpc(const HttpRequest& request) {
  std::string method;
  if (JsonTopLevelKey(request.body, "method", &method))
    return IsA2aMethod(method) ? HandleA2aPost(request) : HandleMcpPost(request);
  if (JsonTopLevelKey(request.body, "messages")) return HandleChatCompletions(request);
  return TextAnswer("400 Bad Request", "application/json",
                    "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"unrecognized "
                    "protocol payload\"}}");
}

void InstallAgentHttpDoors() {
  InstallAgentDoor(AgentDoor::kJsonRpc, DispatchJsonRpc);
  InstallAgentDoor(AgentDoor::kAgentCard, [](const HttpRequest& request) {
    return TextAnswer("200 OK", "application/json", HandleAgentCard(request.serverPort));
  });
  InstallAgentDoor(AgentDoor::kChatCompletions, HandleChatCompletions);
  InstallAgentDoor(AgentDoor::kModels, HandleModelsList);
}
