// The refusal of an agent door (MCP, A2A, the OpenAI-style gateway, the
// one-line interpreter) in the form of its protocol. Every such door asks
// the same question, whether the request is a trusted local one, and a
// refused peer is told which part of it failed: a peer outside loopback
// that it is outside, a loopback request the local rule's own reason (a
// foreign Host, a foreign Origin, a cross-site fetch, a browser's request
// without the page key: LocalClientRefusal), so a client whose
// Host was rewritten is not told it is not on loopback. Stateless.
#pragma once

#include <optional>
#include <string>

#include "server/http_answer.h"

struct HttpRequest;

enum class DoorForm {
  kJsonRpc,  // a JSON-RPC error, id null, code -32600
  kGateway,  // an OpenAI-style error object of type invalid_request_error
  kText,     // the reason as plain text
};

// The 403 answer for a request that is no trusted local one, with
// outsideReason for a peer outside loopback and LocalClientRefusal's reason
// for a loopback one; std::nullopt when the door may serve the request.
std::optional<HttpAnswer> DoorRefusal(const HttpRequest& request, DoorForm form, const std::string& outsideReason);

// {"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":<message>}}:
// the body of every refusal that comes before a JSON-RPC message is read.
std::string JsonRpcRefusalBody(const std::string& message);
