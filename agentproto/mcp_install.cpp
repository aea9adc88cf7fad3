#include "agentproto/mcp_install.h"

#include "agentproto/json_rpc.h"
#include "agentproto/mcp_bridge.h"
#include "agentproto/mcp_methods.h"
#include "server/mcp_door.h"

HttpAnswer AnswerMcpPost(const HttpRequest& request) {
  const std::string version = FindHeader(request, "mcp-protocol-version");
  if (!version.empty() && !IsSupportedMcpVersion(version))
    return TextAnswer("400 Bad Request", "application/json",
                      JsonRpcError("null", kJsonRpcInvalidRequest,
                                   "unsupported MCP-Protocol-Version: " + version + " (this server speaks " +
                                       SupportedMcpVersions() + ")"));
  InitMcpBridge();
  const std::string reply = HandleMcpMessage(request.body);
  if (reply.empty()) return TextAnswer("202 Accepted", "application/json", "");
  const bool unmatched = reply.rfind("{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":", 0) == 0;
  return TextAnswer(unmatched ? "400 Bad Request" : "200 OK", "application/json", reply);
}

void InstallMcpHttpDoor() { InstallMcpDoor(AnswerMcpPost); }
