#include "agentproto/mcp_stdio.h"

#include "agentproto/json_rpc.h"
#include "agentproto/mcp_bridge.h"
#include "agentproto/mcp_line_framer.h"
#include "agentproto/mcp_line_runner.h"
#include "platform/process.h"
#include "support/caller_context.h"

namespace {

// Lines run on the line runner's threads: the worker bot they act for is
// set around each one.
std::string ServeLine(const std::string& line, void* workerBot) {
  CallerContext::WorkerScope acting(*static_cast<const std::string*>(workerBot));
  return HandleMcpMessage(line);
}

// The methods of a resident that did not answer: every request is -32603
// with the reason. Set around one HandleJsonRpcText call on this thread.
thread_local const std::string* gUnansweredWhy = nullptr;

std::optional<JsonRpcOutcome> NoResident(const JsonRpcRequest&) {
  return JsonRpcOutcome::Error(kJsonRpcInternalError, gUnansweredWhy != nullptr && !gUnansweredWhy->empty()
                                                          ? *gUnansweredWhy
                                                          : std::string("the resident did not answer"));
}

}  // namespace

int RunMcpLineLoop(long (*read)(char*, std::size_t), std::FILE* out, std::string (*handle)(const std::string&, void*),
                   void* context) {
  McpLineRunner runner(out, handle, context);
  McpLineFramer framer;
  std::string line;
  auto runComplete = [&] {
    while (framer.HasLine()) {
      if (framer.Take(line)) runner.Run(std::move(line));
      else runner.Write(JsonRpcError("null", kJsonRpcParseError, "parse error"));
    }
  };
  char buffer[65536];
  for (;;) {
    long got = read(buffer, sizeof buffer);
    if (got <= 0) break;
    framer.Feed(buffer, static_cast<std::size_t>(got));
    runComplete();
  }
  framer.End();
  runComplete();
  return 0;
}

int McpStdioServer(const std::string& workerBot) {
  InitMcpBridge();
  return RunMcpLineLoop(platform::ReadStandardInput, stdout, ServeLine, const_cast<std::string*>(&workerBot));
}

std::string UnansweredReply(const std::string& line, const std::string& why) {
  gUnansweredWhy = &why;
  std::string reply = HandleJsonRpcText(line, NoResident);
  gUnansweredWhy = nullptr;
  return reply;
}
