// The JSON-RPC 2.0 envelope of the agent protocol doors (MCP and A2A): one
// message text in, the reply text out, empty when nothing is to be sent.
// Stateless; many messages may be handled at once on different threads.
// Command failures are never protocol errors: they travel inside results.
//
// What the envelope guarantees a peer, whatever the protocol behind it:
// - a notification (a request without "id") is never answered and never
//   run, so a fire-and-forget line changes nothing;
// - every request with an id gets exactly one reply carrying that id as
//   its sender wrote it;
// - a text that is no JSON is -32700, and a request that is no JSON-RPC
//   request (not an object, no string method, an id that is no string,
//   number or null, params that are neither object nor array, no
//   "jsonrpc" or one other than "2.0", a name given twice in any object
//   of it) is -32600; both with id null unless the message carries one id
//   that can be echoed;
// - a batch (an array) is answered element by element, each invalid
//   element with its own -32600; an empty batch is one -32600, a batch of
//   notifications gets nothing;
// - responses a client sends (an id with "result" or "error" and no
//   method) are taken without a reply.
#pragma once

#include <optional>
#include <string>

#include "support/json_value.h"

// A request the envelope found well formed.
struct JsonRpcRequest {
  const std::string& method;
  const std::string& idText;  // the JSON text that echoes the id
  const JsonValue* params;    // an object, an array or nullptr
};

// What a method answers: a result (JSON text) or an error.
struct JsonRpcOutcome {
  int code = 0;         // 0: a result
  std::string text;     // the result's JSON text, or the error's message
  static JsonRpcOutcome Result(std::string json) { return {0, std::move(json)}; }
  static JsonRpcOutcome Error(int code, std::string message) { return {code, std::move(message)}; }
};

// A protocol's methods: the outcome of a request, std::nullopt when the
// method is none of its own (answered -32601).
using JsonRpcMethods = std::optional<JsonRpcOutcome> (*)(const JsonRpcRequest& request);

// The whole envelope: parses the text (see ParseJsonText), splits a batch,
// checks every message and hands each request to the methods. The reply is
// made valid UTF-8 (ids and method names echo outside bytes).
std::string HandleJsonRpcText(const std::string& text, JsonRpcMethods methods);

// The MCP door's envelope: HandleJsonRpcText with the MCP methods.
std::string HandleMcpMessage(const std::string& text);

// The MCP methods of the envelope (initialize, ping, logging, tools,
// resources, prompts, completion).
std::optional<JsonRpcOutcome> DispatchMcpMethod(const JsonRpcRequest& request);

// {"jsonrpc":"2.0","id":<id>,"result":<result>}, the texts inserted as given.
std::string JsonRpcResult(const std::string& idText, const std::string& result);
// {"jsonrpc":"2.0","id":<id>,"error":{"code":<code>,"message":"<message>"}}.
std::string JsonRpcError(const std::string& idText, int code, const std::string& message);

// Codes of the standard and of MCP.
inline constexpr int kJsonRpcParseError = -32700;
inline constexpr int kJsonRpcInvalidRequest = -32600;
inline constexpr int kJsonRpcMethodNotFound = -32601;
inline constexpr int kJsonRpcInvalidParams = -32602;
inline constexpr int kJsonRpcInternalError = -32603;
inline constexpr int kMcpResourceNotFound = -32002;
