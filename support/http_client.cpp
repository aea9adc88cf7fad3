#include "support/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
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

void InitCurlOnce() {
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Stream {
  CURL* curl;
  const BodySink* sink;
  const std::function<bool()>* cancelled;
  bool bodyBegan = false;
  bool sinkStopped = false;
};

size_t PassBody(char* data, size_t size, size_t count, void* target) {
  auto* stream = static_cast<Stream*>(target);
  const size_t bytes = size * count;
  long status = 0;
  curl_easy_getinfo(stream->curl, CURLINFO_RESPONSE_CODE, &status);
  stream->bodyBegan = true;
  if (!(*stream->sink)(status, data, bytes)) {
    stream->sinkStopped = true;
    return 0;  // ends the transfer
  }
  return bytes;
}

int WatchCancel(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stream = static_cast<Stream*>(target);
  return *stream->cancelled && (*stream->cancelled)() ? 1 : 0;
}

// Whether the URL parses, and its scheme (lower case, as libcurl gives it).
bool ParseScheme(const std::string& url, std::string& scheme) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || url.empty()) return false;
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return false;
  scheme = part;
  curl_free(part);
  return true;
}

}  // namespace

StreamedGetOutcome StreamedGet(const StreamedGetRequest& request, const BodySink& sink) {
  InitCurlOnce();
  StreamedGetOutcome outcome;
  std::string scheme;
  if (!ParseScheme(request.url, scheme)) {
    outcome.end = StreamedGetEnd::kMalformedUrl;
    return outcome;
  }
  if (scheme != "https") {
    outcome.end = StreamedGetEnd::kNotHttps;
    return outcome;
  }
  std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  CURL* curl = handle.get();
  if (curl == nullptr) return outcome;
  Stream stream{curl, &sink, &request.cancelled};
  bool set = curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  if (!set) return outcome;
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
  // A stall is less than one byte a second over the whole limit.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, request.stallTimeoutMs / 1000));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.caFile.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(request.chunkBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, PassBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &stream);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchCancel);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stream);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status);
  outcome.curlCode = static_cast<int>(result);
  if (result == CURLE_OK) {
    outcome.end = StreamedGetEnd::kComplete;
  } else if (stream.sinkStopped) {
    outcome.end = StreamedGetEnd::kStoppedBySink;
  } else {
    outcome.end = stream.bodyBegan ? StreamedGetEnd::kBodyFailed : StreamedGetEnd::kFailed;
  }
  return outcome;
}

HttpReply HttpExchange(const OutgoingHttpRequest& request) {
  InitCurlOnce();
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
