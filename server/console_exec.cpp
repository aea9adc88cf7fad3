// POST /console/exec: the door of the command-line client. Runs one command
// line through the interpreter bridge for the caller named by "bot", with
// the caller's folder ("X-Mrw-Cwd", percent-encoded), its terminal hint
// ("X-Mrw-Tty": colour only, it grants nothing) and the connection itself
// (from which a person's terminal can be proven) in this thread's
// CallerContext for that one call.
//
// With "form=raw" in the query the answer is the reply as the client prints
// it (RawAnswer), exact bytes and exit status included; without it, the
// JSON form {"ok":true,"bot":...,"out":...} that other callers read.
//
// A line may wait long for the interpreter lock behind other lines, and then
// run long itself. A client that sends "X-Mrw-Keepalive: 1" gets an interim
// "HTTP/1.1 102 Processing" answer every few seconds until the real one, so
// that it can tell a resident that is still working from one that is gone
// (interim_beat.h: one thread writes them for every such line). The same
// thread notices the caller leaving: a program the line runs is ended then
// (its whole process group), and the interpreter is free for other lines.
#include "server/access_rule.h"
#include "server/interim_beat.h"
#include "support/caller_names.h"
#include "support/interpreter_bridge.h"
#include "server/route_handlers.h"
#include "support/caller_context.h"
#include "support/line_cancel.h"
#include "support/caller_name.h"
#include "support/reply_facts.h"

#include <utility>

namespace {

constexpr size_t kCommandLimit = 1048576;

// The name the front end itself sends; the only reserved name this door
// accepts, since every local client runs as it.
constexpr const char* kClientCaller = "cli";

// The raw form: the reply as the client prints it, byte for byte (a
// file's bytes are no JSON text: they need not be UTF-8 and gain no line
// feed). The body is standard output followed by standard error; the
// headers say where the one ends and what the exit status is.
HttpAnswer RawAnswer(std::string reply, const ReplyFacts& facts) {
  PrintedReply printed = ReplyPlan(std::move(reply), facts);
  HttpAnswer answer;
  answer.contentType = "application/octet-stream";
  answer.headers = "X-Mrw-Status: " + std::to_string(printed.status) + "\r\nX-Mrw-Stdout-Length: " +
                   std::to_string(printed.out.size()) + "\r\n";
  // Standard output is the reply's own buffer, moved; standard error (a
  // short summary) is added behind it.
  answer.body = std::move(printed.out);
  answer.body += printed.err;
  return answer;
}

}  // namespace

HttpAnswer HandleConsoleExec(const HttpRequest& request) {
  std::string bot = GetParam(request.query, "bot");
  std::string command = request.body.empty() ? GetParam(request.query, "cmd") : request.body;
  while (!command.empty() && (command.back() == '\r' || command.back() == '\n')) command.pop_back();
  if (!command.empty() && command[0] == '>') command.erase(0, 1);
  if (bot.empty() || command.empty()) return JsonError("400 Bad Request", "bot and command required");
  if (!IsWellFormedCallerName(bot)) {
    return JsonError("400 Bad Request", "caller name must be 1-64 of A-Z a-z 0-9 . _ - (not . or ..)");
  }
  if (bot != kClientCaller && IsReservedCallerName(bot)) return JsonError("403 Forbidden", "reserved caller name");
  if (command.size() > kCommandLimit) return JsonError("413 Payload Too Large", "command too large (limit 1 MiB)");

  std::string reply;
  bool ran;
  {
    CallerContext::Scope caller(CallerFolder(request), FindHeader(request, "x-mrw-tty") == "1",
                                IsTrustedLocalRequest(request), request.socket);
    // The connection's watch raises this line's token when the caller
    // leaves (server/connection.cpp); a failed interim write raises it too.
    InterimBeat beat(FindHeader(request, "x-mrw-keepalive") == "1" ? request.socket : nullptr, CurrentLineCancel(),
                     true);
    ran = CallInterpreterBridge(bot, command, reply);
  }
  if (!ran) return JsonError("503 Service Unavailable", kBridgeNotWired);
  const ReplyFacts facts = TakeReplyFacts(reply);
  if (GetParam(request.query, "form") == "raw") return RawAnswer(std::move(reply), facts);
  return JsonOk(",\"bot\":" + JsonString(bot) + ",\"out\":" + JsonString(reply));
}
