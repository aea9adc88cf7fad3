// The word "mcp": this process becomes an MCP server over standard input
// and output. With a resident of this version on the port (started when
// nothing listens, an older one replaced, as the client road does) every
// message is bridged to its /mcp door, so all MCP clients share one engine;
// otherwise (and always when MW_MCP_IN_PROCESS is "1": the setup's probe)
// the engine is built here and the messages are answered in this process,
// trusted as the local road. Standard output holds replies only:
// notices go to standard error. Returns the exit code (0 at end of input).
#pragma once

#include "cli/front_words.h"

int RunMcpRoad(const FrontArguments& front, const std::string& executable);
