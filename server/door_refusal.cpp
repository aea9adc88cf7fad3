#include "server/door_refusal.h"

#include "server/access_rule.h"
#include "server/http_request.h"

std::string JsonRpcRefusalBody(const std::string& message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":" + JsonString(message) + "}}";
}

std::optional<HttpAnswer> DoorRefusal(const HttpRequest& request, DoorForm form, const std::string& outsideReason) {
  const std::string reason = request.loopback ? LocalClientRefusal(request) : outsideReason;
  if (reason.empty()) return std::nullopt;
  switch (form) {
    case DoorForm::kJsonRpc:
      return TextAnswer("403 Forbidden", "application/json", JsonRpcRefusalBody(reason));
    case DoorForm::kGateway:
      return TextAnswer("403 Forbidden", "application/json",
                        "{\"error\":{\"message\":" + JsonString(reason) +
                            ",\"type\":\"invalid_request_error\",\"code\":null}}");
    case DoorForm::kText:
      break;
  }
  return TextAnswer("403 Forbidden", "text/plain", reason);
}
