#include "agentproto/mcp_install.h"

#include "agentproto/json_rpc.h"
#include "agentproto/mcp_bridge.h"
#include "server/mcp_door.h"

void InstallMcpHttpDoor() {
  InstallMcpDoor([](const std::string& body) {
    InitMcpBridge();
    return HandleMcpMessage(body);
  });
}
