#include "agentproto/agent_http_doors.h"

#include <algorithm>

#include "agentproto/a2a_door.h"
#include "support/json_value.h"
#include "agentproto/oai_gateway.h"
#include "server/agent_doors.h"
#include "server/mcp_door.h"
#include "support/json.h"

namespace {

// The method a batch is sent on by: its first element's. A batch is served
// by one door, so a batch that mixes protocols gets -32601 for the others.
std::string BatchMethod(const std::string& json) {
  JsonReader reader(json);
  const JsonValue batch = ParseJsonText(reader);
  if (!reader.ok || batch.items.empty()) return std::string();
  return JsonMemberText(batch.items.front(), "method", "");
}

}  // namespace

HttpAnswer DispatchJsonRpc(const HttpRequest& request) {
  // The stdio bridge's lines are MCP whatever they hold: the stdio road
  // answers them as the in-process server does.
  if (FindHeader(request, "x-mrw-protocol") == "mcp") return HandleMcpPost(request);
  std::size_t start = request.body.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
  start = std::min(request.body.find_first_not_of(" \t\r\n", start), request.body.size());
  const std::string json = request.body.substr(start);
  std::string method;
  bool named = false;
  if (json.compare(0, 1, "[") == 0) {
    method = BatchMethod(json);
    named = !method.empty();
  } else {
    named = JsonTopLevelKey(json, "method", &method);
  }
  if (named) return IsA2aMethod(method) ? HandleA2aPost(request) : HandleMcpPost(request);
  if (JsonTopLevelKey(json, "messages")) return HandleChatCompletions(request);
  // No request of any protocol: the JSON-RPC envelope of the MCP door says
  // why (-32700 for no JSON, -32600 for no request).
  return HandleMcpPost(request);
}

void InstallAgentHttpDoors() {
  InstallAgentDoor(AgentDoor::kJsonRpc, DispatchJsonRpc);
  InstallAgentDoor(AgentDoor::kAgentCard, [](const HttpRequest& request) {
    return TextAnswer("200 OK", "application/json", HandleAgentCard(request.serverPort));
  });
  InstallAgentDoor(AgentDoor::kChatCompletions, HandleChatCompletions);
  InstallAgentDoor(AgentDoor::kModels, HandleModelsList);
}
