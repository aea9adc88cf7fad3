#include "agentproto/mcp_stdio.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "agentproto/json_rpc.h"
#include "agentproto/mcp_bridge.h"
#include "agentproto/mcp_line_framer.h"
#include "agentproto/mcp_line_runner.h"
#include "agentproto/mcp_session.h"
#include "platform/process.h"
#include "platform/session_end.h"
#include "support/caller_context.h"
#include "support/line_cancel.h"

namespace {

// Lines run on the line runner's threads, each under its own token (the
// worker bot they act for set around each one); the session ends the one
// a notifications/cancelled names, and all of them when its client goes.
// A cancelled request is not answered: its client has moved on.
std::string ServeLine(const std::string& line, void* context) {
  McpStdioSession& session = *static_cast<McpStdioSession*>(context);
  const McpLineIds ids = ReadMcpLineIds(line);
  for (const std::string& id : ids.cancelled) session.Cancel(id);
  const CancelToken token = session.Admit(ids.requests);
  std::string reply;
  if (!token.Raised()) {
    LineCancelScope cancel(token);
    CallerContext::Scope caller(session.callerFolder, false, session.trusted);
    CallerContext::WorkerScope acting(session.workerBot);
    reply = HandleMcpMessage(line);
  }
  session.Release(ids.requests, token);
  return token.Raised() ? std::string() : reply;
}

// Set once standard input has ended (the server transport reads it on one
// thread; one session per process).
std::atomic<bool> gInputEnded{false};

long ReadSessionInput(char* buffer, std::size_t size) {
  const long got = platform::ReadStandardInput(buffer, size);
  if (got <= 0) gInputEnded = true;
  return got;
}

// How long a signalled session waits for its cancelled lines to end
// before the process goes.
constexpr int kEndWithinMs = 2000;
constexpr int kWatchEveryMs = 100;

// Watches for the client going while the session serves: a signal that
// would end the process ends every line first and then the process (as
// the signal would have); standard input ended with nobody reading the
// output any more ends every line, and the loop then ends by itself.
void WatchSessionEnd(McpStdioSession& session, const std::atomic<bool>& served) {
  while (!served) {
    if (const int signal = platform::WaitForSessionEndSignal(kWatchEveryMs)) {
      session.End();
      session.WaitIdle(kEndWithinMs);
      std::fflush(stdout);
      std::_Exit(128 + signal);
    }
    if (gInputEnded && platform::StandardOutputGone()) session.End();
  }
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
  platform::InstallSessionEndSignals();
  McpStdioSession session(workerBot);
  std::atomic<bool> served{false};
  std::thread watcher(WatchSessionEnd, std::ref(session), std::cref(served));
  const int code = RunMcpLineLoop(ReadSessionInput, stdout, ServeLine, &session);
  served = true;
  watcher.join();
  return code;
}

std::string UnansweredReply(const std::string& line, const std::string& why) {
  gUnansweredWhy = &why;
  std::string reply = HandleJsonRpcText(line, NoResident);
  gUnansweredWhy = nullptr;
  return reply;
}
