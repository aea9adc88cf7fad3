// The word "mcp": this process becomes an MCP server over standard input
// and output. With a resident of this version on the port (started when
// nothing listens, an older one replaced, as the client road does) every
// message is bridged to its /mcp door, so all MCP clients share one engine.
// Only on port 0, and when MW_MCP_IN_PROCESS is "1" (the setup's probe),
// is the engine built here, trusted as the local road: on a data root no
// other engine holds, or beside the data root's resident, whose writes it
// refuses (cli/engine.h ClaimEngineDataRoot). Anything else (the port held by another
// program or another data root's resident, a resident that would not
// start, a data root in use) is a refusal: its reason and what to run on
// standard error, and every request but the handshake answered with the
// JSON-RPC -32603 error carrying them, until the input ends (exit code 1).
// Standard output holds replies only. Returns the exit code (0 at end of
// input when served).
#pragma once

#include "cli/front_words.h"

int RunMcpRoad(const FrontArguments& front, const std::string& executable);
