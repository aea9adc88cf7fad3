#include "server/connection.h"

#include "platform/net.h"
#include "server/http_answer.h"
#include "server/http_request.h"
#include "server/route_table.h"

void HandleConnection(platform::Socket socket, const std::string& peerAddress, bool loopback,
                      std::uint16_t serverPort) {
  HttpRequest request;
  request.peerAddress = peerAddress;
  request.loopback = loopback;
  request.serverPort = serverPort;
  request.socket = &socket;
  platform::SetSendTimeout(socket, kSendTimeoutMs);
  HttpAnswer answer;
  switch (ReadHttpRequest(socket, request)) {
    case ReadOutcome::kDrop:
      return;  // closed without an answer
    case ReadOutcome::kShortBody:
      answer = JsonError("400 Bad Request", "request body shorter than its Content-Length");
      break;
    case ReadOutcome::kComplete:
      answer = DispatchRequest(request);
      break;
  }
  SendHttpResponse(socket, answer.status, answer.contentType, answer.body);
  platform::ShutdownSend(socket);
  if (answer.afterSend) answer.afterSend();
  platform::SetReceiveTimeout(socket, kDrainTimeoutMs);
  char discard[512];
  while (platform::Receive(socket, discard, sizeof discard) > 0) {
  }
}
