// The JSON-RPC 2.0 envelope of the MCP door: one message text (or batch) in,
// the reply text out, empty when nothing is to be sent (notifications,
// messages without id that need no answer). Stateless; many messages may be
// handled at once on different threads. Command failures are never protocol
// errors: they travel inside tool results.
#pragma once

#include <string>

#include "agentproto/json_value.h"

// Parses the text (what follows the first value is ignored), splits a batch
// and dispatches each message. A text the reader cannot read gives the
// -32700 "parse error" with id null.
std::string HandleMcpMessage(const std::string& text);

// One message: echoes its id, checks the method, drops notifications and
// answers unknown methods with -32601 when the message has an id.
std::string DispatchMcpMethod(const JsonValue& message);

// {"jsonrpc":"2.0","id":<id>,"result":<result>}, the texts inserted as given.
std::string JsonRpcResult(const std::string& idText, const std::string& result);
// {"jsonrpc":"2.0","id":<id>,"error":{"code":<code>,"message":"<message>"}}.
std::string JsonRpcError(const std::string& idText, int code, const std::string& message);
