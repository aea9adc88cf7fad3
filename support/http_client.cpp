#include "support/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "platform/net.h"

namespace {

struct Transfer {
  std::string* body;
  std::size_t limit;
  long idleMs;
  curl_off_t lastBytes = -1;
  std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
};

size_t CollectBody(char* data, size_t size, size_t count, void* target) {
  auto* transfer = static_cast<Transfer*>(target);
  const size_t bytes = size * count;
  if (transfer->body->size() + bytes > transfer->limit) return 0;  // ends the transfer
  transfer->body->append(data, bytes);
  return bytes;
}

// A trickle keeps the transfer alive only while bytes keep coming: no byte
// in either direction for idleMs ends it.
int WatchProgress(void* target, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(target);
  const auto now = std::chrono::steady_clock::now();
  if (downloaded + uploaded != transfer->lastBytes) {
    transfer->lastBytes = downloaded + uploaded;
    transfer->lastProgress = now;
    return 0;
  }
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - transfer->lastProgress).count();
  return transfer->idleMs > 0 && idle >= transfer->idleMs ? 1 : 0;
}

// libcurl's own sockets would be inherited by programs that other threads
// start meanwhile; this one is close-on-exec.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) {
  int fd = platform::OpenSocketCloseOnExec(address->family, address->socktype, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace

HttpReply HttpExchange(const OutgoingHttpRequest& request) {
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpReply reply;
  CURL* curl = curl_easy_init();
  if (!curl) return reply;
  const std::string contentType = "Content-Type: " + request.contentType;
  curl_slist* headers = curl_slist_append(nullptr, contentType.c_str());
  Transfer transfer{&reply.body, request.replyLimit, request.idleTimeoutMs};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (!request.useProxy) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.totalTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  reply.answered = curl_easy_perform(curl) == CURLE_OK;
  if (reply.answered) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}
