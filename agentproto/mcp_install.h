// Wiring of the MCP door into the resident's HTTP server.
#pragma once

// Hands POST /mcp bodies to HandleMcpMessage, installing the MCP bridge at
// the first message. Call once on the main thread before the server starts.
void InstallMcpHttpDoor();
