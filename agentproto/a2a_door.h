// The A2A endpoint (JSON-RPC 2.0, protocol version 0.2.0): message/send runs
// the text parts of a message as one command line of the caller "a2a" and
// answers with an agent message holding the reply, each with a messageId of
// its own and the caller's contextId when it gave one. A command that fails is answered as a task in the state "failed"
// whose status message holds the error; the last 256 such tasks are kept for
// tasks/get (tasks/cancel of one: it is finished, -32002). A message/send
// still running is a task by its message's messageId (and the taskId it
// names): tasks/cancel with it ends the line and answers the task as
// canceled, and so does the message/send itself. Any other task id
// is TaskNotFoundError (-32001). The bridge slot is filled once per process
// at the first message; many messages may be handled at once (their
// commands serialize on the interpreter lock).
#pragma once

#include <functional>
#include <string>

#include "agentproto/json_rpc.h"
#include "server/http_answer.h"
#include "server/http_request.h"

using A2aRunFn = std::function<std::string(const std::string& line)>;

// The caller name of every A2A command.
inline constexpr const char* kA2aIdentity = "a2a";

// The door: trusted local requests only (others get 403 with a JSON-RPC
// error naming why: DoorRefusal); an empty reply is 202.
HttpAnswer HandleA2aPost(const HttpRequest& request);

// One message text -> reply text, empty when nothing is to be sent: the
// JSON-RPC envelope (json_rpc.h) with the A2A methods, so ids come back as
// their sender wrote them and a message/send without an id is a
// notification, neither run nor answered.
std::string HandleA2aMessage(const std::string& text);
// message/send, tasks/get and tasks/cancel (params without a string task
// id: -32602), the push-notification methods (-32003: the card says it has
// none); std::nullopt for any other.
std::optional<JsonRpcOutcome> DispatchA2aMethod(const JsonRpcRequest& request);

// Whether the method is one of A2A's (message/*, tasks/*): the classifier
// of the JSON-RPC paths sends such a body to this door.
bool IsA2aMethod(const std::string& method);

// Moves the callable into the slot; A2aRunHook is what the door installs.
void SetA2aBridge(A2aRunFn run);
std::string A2aRunHook(const std::string& line);
std::string CallA2aBridge(const std::string& line);

// The agent card; its "url" names the A2A door on the port given.
std::string HandleAgentCard(std::uint16_t port);
