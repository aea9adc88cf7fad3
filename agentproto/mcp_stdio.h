// The MCP transports over standard input and output: one JSON-RPC message
// per input line, one reply per output line, nothing else ever written to
// standard output. The server answers each line in this process; the bridge
// hands each line to the resident's /mcp door. Both run until the input
// ends and every line has been answered, and return the exit code 0. A
// line ends with its client: a notifications/cancelled ends the request it
// names (which then gets no answer), and once the input has ended and
// nobody reads the output any more, every line in flight ends and so does
// the session. SIGINT, SIGTERM and SIGHUP end the lines in flight too: the
// server transport ends them before it exits; the bridge's connections
// close with it, which ends them in the resident.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Reads lines with read (which returns what is there, 0 at the end, -1 on
// an error: both end the loop), framed by McpLineFramer (a line over its
// limit is answered with the -32700 parse error), and runs each with
// handle through an McpLineRunner (so handle must be thread-safe): each
// non-empty reply is written, followed by one LF, to out, flushed after
// each. Returns once every line has been answered.
int RunMcpLineLoop(long (*read)(char* buffer, std::size_t size), std::FILE* out,
                   std::string (*handle)(const std::string& line, void* context), void* context);

// The server transport: installs the MCP bridge, then answers every line
// with HandleMcpMessage, acting for the worker bot when one is named
// (already checked).
int McpStdioServer(const std::string& workerBot = std::string());

// The bridge transport: every line is one POST /mcp to the resident of the
// port, marked "X-Mrw-Protocol: mcp" so the resident answers it as MCP
// whatever it holds (callerFolder, percent-encoded, goes along as X-Mrw-Cwd
// when not empty; a worker bot, already checked, as X-Mrw-Worker). When
// nothing listens on the port as a line is about to go (the resident was
// stopped), bringBack is asked to bring the resident back (as the front
// door starts one) and the line goes to it; bringBack returns "" then, or
// why not and what to run. Every request is answered: when the resident
// cannot be reached or its answer is broken, the reply is the -32603 error
// with the request's id (its message bringBack's reason, when it gave one);
// a notification gets nothing. A line is never sent twice. The lines are
// ordered as the server transport's line runner orders them (lines that
// may run commands one after another, the others at once), on one thread
// that waits on standard input and the resident's connections together.
using ResidentBringBack = std::function<std::string()>;
int McpStdioBridge(std::uint16_t port, const std::string& callerFolder = std::string(),
                   const std::string& workerBot = std::string(), ResidentBringBack bringBack = nullptr);

// The reply the bridge gives for a line the resident did not answer: the
// JSON-RPC envelope's reply with the -32603 error for every request of the
// line (an array for a batch), "" when the line holds only notifications.
// why is the error's message ("the resident did not answer" when empty).
std::string UnansweredReply(const std::string& line, const std::string& why = std::string());
