// The version-control panel's emit routes: the list of pending emits, and
// approval, the only door through which an emit is carried out. Both run
// their command line through the interpreter bridge under the caller
// "versioncontrol"; approval also sets, for its own bridge call only, the
// capability without which fsvctl:emitcommit refuses (the caller name alone
// is not enough). The route table lets only the operator's proof reach
// approval (OperatorProofRefusal: the person's own page).
#include <string>
#include <vector>

#include "support/interpreter_bridge.h"
#include "server/route_handlers.h"
#include "support/caller_context.h"
#include "support/caller_name.h"
#include "support/caller_names.h"

namespace {

constexpr const char* kEmitPanelCaller = "versioncontrol";
// A version's author field holds 39 bytes.
constexpr std::size_t kApproverNameLimit = 39;

// "<id>..</id><mode>..</mode><path>..</path><asof>..</asof><dest>..</dest>"
// for the non-empty query values, in that order. A value holding "<", ">",
// CR, LF or NUL could change what the command says: refused (empty result
// and the refusal text).
bool BuildEmitCommitArgs(const std::string& query, std::string& args, std::string& refusal) {
  for (const char* name : {"id", "mode", "path", "asof", "dest"}) {
    const std::string value = GetParam(query, name);
    if (value.empty()) continue;
    if (value.find_first_of(std::string("<>\r\n\0", 5)) != std::string::npos) {
      refusal = std::string("the ") + name + " value may not hold '<', '>', CR, LF or NUL";
      return false;
    }
    args += std::string("<") + name + ">" + value + "</" + name + ">";
  }
  return true;
}

HttpAnswer Report(const std::string& reply) {
  const bool failed = reply.compare(0, 5, "ERROR") == 0;
  HttpAnswer answer;
  answer.body = std::string("{\"ok\":") + (failed ? "false" : "true") + ",\"report\":" + JsonString(reply) + "}";
  return answer;
}

}  // namespace

HttpAnswer HandleVcPending(const HttpRequest&) {
  std::string reply;
  if (!CallInterpreterBridge(kEmitPanelCaller, "fsvctl:emitlist", reply)) {
    return JsonError("503 Service Unavailable", "bridge");
  }
  std::string records;
  std::size_t at = 0;
  while (at < reply.size()) {
    std::size_t end = reply.find('\n', at);
    if (end == std::string::npos) end = reply.size();
    const std::string line = reply.substr(at, end - at);
    at = end + 1;
    if (line.find('\t') == std::string::npos) continue;
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
      fields.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    fields.push_back(line.substr(from));
    if (fields.size() < 5) continue;
    // The id goes in as a number; the listing always writes digits, but a
    // field that is not one must not break the JSON.
    if (fields[0].empty() || fields[0].find_first_not_of("0123456789") != std::string::npos) continue;
    if (!records.empty()) records += ",";
    records += "{\"id\":" + fields[0] + ",\"who\":" + JsonString(fields[1]) + ",\"subrel\":" + JsonString(fields[2]) +
               ",\"asof\":" + JsonString(fields[3]) + ",\"desc\":" + JsonString(fields[4]) + "}";
  }
  return JsonOk(",\"pending\":[" + records + "]");
}

HttpAnswer HandleVcEmit(const HttpRequest& request) {
  std::string args;
  std::string refusal;
  if (!BuildEmitCommitArgs(request.query, args, refusal)) return Report("ERROR: " + refusal);
  // The person the approving page speaks for becomes the author of the
  // versions the approval makes; a name the resident keeps for itself, or
  // one no author field can hold, is refused rather than recorded.
  const std::string by = GetParam(request.query, "by");
  if (!by.empty() && (!IsWellFormedCallerName(by) || IsReservedCallerName(by) || by.size() > kApproverNameLimit)) {
    return Report("ERROR: the approver's name must be a plain name (letters, digits, '.', '_', '-', at most " +
                  std::to_string(kApproverNameLimit) + " bytes) that mw does not keep for itself");
  }
  std::string reply;
  bool ran;
  {
    CallerContext::ApprovalScope approval(by);
    ran = CallInterpreterBridge(kEmitPanelCaller, "fsvctl:emitcommit " + args, reply);
  }
  if (!ran) return JsonError("503 Service Unavailable", kBridgeNotWired);
  return Report(reply);
}
