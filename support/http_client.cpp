#include "support/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "platform/net.h"
#include "platform/shared_library.h"
#include "support/loopback_servers.h"

namespace {

// libcurl, and the TLS and name libraries below it, are loaded the first
// time the process makes a call: a resident that never makes one carries
// none of their code, data and start-up work (a few MB of its memory).
// Its functions are reached through this table, filled once: one row per
// function, `curl_<row>` by name.
#define MW_CURL_FUNCTIONS(row)                                                                                   \
  row(global_init) row(easy_init) row(easy_setopt) row(easy_perform) row(easy_getinfo) row(easy_cleanup)        \
      row(slist_append) row(slist_free_all) row(url) row(url_cleanup) row(url_set) row(url_get) row(free)
struct Curl {
#define MW_CURL_FIELD(name) decltype(&curl_##name) name = nullptr;
  MW_CURL_FUNCTIONS(MW_CURL_FIELD)
#undef MW_CURL_FIELD
};

// The library's name as installed (its soname, found by the build).
constexpr const char* kCurlLibrary = MW_CURL_SONAME;

template <typename Function>
bool Bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(platform::FindSymbol(library, name));
  return function != nullptr;
}

// The table once libcurl is loaded and set up, or null when it cannot be
// (the calls then fail as an unreachable server would; the reason goes to
// standard error once).
const Curl* LoadedCurl() {
  static const Curl* loaded = []() -> const Curl* {
    static Curl curl;
    std::string error;
    void* library = platform::OpenSharedLibrary(kCurlLibrary, error);
    bool bound = library != nullptr;
#define MW_CURL_BIND(name) bound = bound && Bind(library, "curl_" #name, curl.name);
    MW_CURL_FUNCTIONS(MW_CURL_BIND)
#undef MW_CURL_BIND
    if (!bound || curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fprintf(stderr, "error: HTTP calls cannot be made: %s\n",
                   library == nullptr ? error.c_str() : "libcurl lacks a function this program calls");
      return nullptr;
    }
    return &curl;
  }();
  return loaded;
}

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

// The sockets of one transfer. libcurl's own sockets would be inherited by
// programs that other threads start meanwhile: these are close-on-exec. A
// connection to a loopback address is made here, not by libcurl, and
// judged (loopback_servers.h) before libcurl has it: a refused one is
// closed before a byte (a TLS greeting included) went out, and libcurl
// goes on to the host's next address, if any. libcurl is told that the
// sockets made here are connected already (SockoptConnected).
struct SocketGate {
  long connectTimeoutMs;
  bool describeHolders;                  // fill ServerVerdict::holder while the holder still holds
  std::vector<curl_socket_t> connected;  // made here, not yet handed over
  std::optional<ServerVerdict> used;     // the last loopback server used
  std::optional<ServerVerdict> refused;  // the last loopback server refused
};

curl_socket_t OpenSocket(void* target, curlsocktype, curl_sockaddr* address) {
  auto* gate = static_cast<SocketGate*>(target);
  if (!platform::ReachesLoopback(&address->addr, address->addrlen)) {
    const int fd = platform::OpenSocketCloseOnExec(address->family, address->socktype, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
  }
  const int waitMs = static_cast<int>(std::clamp(gate->connectTimeoutMs, 1L, 300000L));
  platform::Socket socket = platform::ConnectAddress(address->family, address->socktype, address->protocol,
                                                     &address->addr, address->addrlen, waitMs);
  if (!socket.Valid()) return CURL_SOCKET_BAD;
  ServerVerdict verdict = JudgeServer(socket, waitMs);
  if (gate->describeHolders) verdict.holder = ServerHolderText(verdict.end);
  if (!verdict.use) {
    gate->refused = std::move(verdict);
    return CURL_SOCKET_BAD;
  }
  gate->used = std::move(verdict);
  gate->connected.push_back(socket.Release());
  return gate->connected.back();
}

int SockoptConnected(void* target, curl_socket_t fd, curlsocktype) {
  auto* gate = static_cast<SocketGate*>(target);
  const auto made = std::find(gate->connected.begin(), gate->connected.end(), fd);
  if (made == gate->connected.end()) return CURL_SOCKOPT_OK;
  gate->connected.erase(made);
  return CURL_SOCKOPT_ALREADY_CONNECTED;
}

// Every socket of the transfer goes through the gate.
void SetSocketGate(const Curl& api, CURL* curl, SocketGate& gate) {
  api.easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  api.easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &gate);
  api.easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, SockoptConnected);
  api.easy_setopt(curl, CURLOPT_SOCKOPTDATA, &gate);
}

struct Stream {
  const Curl* api;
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
  stream->api->easy_getinfo(stream->curl, CURLINFO_RESPONSE_CODE, &status);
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
bool ParseScheme(const Curl& api, const std::string& url, std::string& scheme) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(api.url(), api.url_cleanup);
  if (!parsed || url.empty()) return false;
  if (api.url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  char* part = nullptr;
  if (api.url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return false;
  scheme = part;
  api.free(part);
  return true;
}

}  // namespace

StreamedGetOutcome StreamedGet(const StreamedGetRequest& request, const BodySink& sink) {
  StreamedGetOutcome outcome;
  const Curl* api = LoadedCurl();
  if (api == nullptr) return outcome;
  std::string scheme;
  if (!ParseScheme(*api, request.url, scheme)) {
    outcome.end = StreamedGetEnd::kMalformedUrl;
    return outcome;
  }
  if (scheme != "https") {
    outcome.end = StreamedGetEnd::kNotHttps;
    return outcome;
  }
  std::unique_ptr<CURL, void (*)(CURL*)> handle(api->easy_init(), api->easy_cleanup);
  CURL* curl = handle.get();
  if (curl == nullptr) return outcome;
  Stream stream{api, curl, &sink, &request.cancelled};
  bool set = api->easy_setopt(curl, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
             api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
             api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  if (!set) return outcome;
  api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api->easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  api->easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
  api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
  // A stall is less than one byte a second over the whole limit.
  api->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, request.stallTimeoutMs / 1000));
  api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  SocketGate gate{request.connectTimeoutMs, false, {}, {}, {}};
  SetSocketGate(*api, curl, gate);
  api->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  api->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.caFile.empty()) {
    api->easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
    api->easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  api->easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(request.chunkBytes));
  api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, PassBody);
  api->easy_setopt(curl, CURLOPT_WRITEDATA, &stream);
  api->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchCancel);
  api->easy_setopt(curl, CURLOPT_XFERINFODATA, &stream);
  api->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode result = api->easy_perform(curl);
  api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status);
  outcome.curlCode = static_cast<int>(result);
  if (result == CURLE_OK) {
    outcome.end = StreamedGetEnd::kComplete;
  } else if (!gate.used && gate.refused) {
    outcome.end = StreamedGetEnd::kRefused;
    outcome.refusal = gate.refused->refusal;
  } else if (stream.sinkStopped) {
    outcome.end = StreamedGetEnd::kStoppedBySink;
  } else {
    outcome.end = stream.bodyBegan ? StreamedGetEnd::kBodyFailed : StreamedGetEnd::kFailed;
  }
  return outcome;
}

HttpReply HttpExchange(const OutgoingHttpRequest& request) {
  HttpReply reply;
  const Curl* api = LoadedCurl();
  if (api == nullptr) return reply;
  CURL* curl = api->easy_init();
  if (!curl) return reply;
  const std::string contentType = "Content-Type: " + request.contentType;
  curl_slist* headers = api->slist_append(nullptr, contentType.c_str());
  Transfer transfer{&reply.body, request.replyLimit, request.idleTimeoutMs};
  api->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  api->easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
  api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.method == "POST") {
    api->easy_setopt(curl, CURLOPT_POST, 1L);
    api->easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    api->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (!request.useProxy) api->easy_setopt(curl, CURLOPT_NOPROXY, "*");
  api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
  api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.totalTimeoutMs);
  api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  SocketGate gate{request.connectTimeoutMs, false, {}, {}, {}};
  SetSocketGate(*api, curl, gate);
  api->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  api->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  api->easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  api->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchProgress);
  api->easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  api->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  reply.answered = api->easy_perform(curl) == CURLE_OK;
  if (reply.answered) api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  if (!gate.used && gate.refused) reply.refusal = gate.refused->refusal;
  api->slist_free_all(headers);
  api->easy_cleanup(curl);
  return reply;
}

ServerProbe ProbeServer(const std::string& url, long connectTimeoutMs) {
  ServerProbe probe;
  const Curl* api = LoadedCurl();
  if (api == nullptr) return probe;
  std::unique_ptr<CURL, void (*)(CURL*)> handle(api->easy_init(), api->easy_cleanup);
  CURL* curl = handle.get();
  if (curl == nullptr) return probe;
  SocketGate gate{connectTimeoutMs, true, {}, {}, {}};
  api->easy_setopt(curl, CURLOPT_URL, url.c_str());
  api->easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  api->easy_setopt(curl, CURLOPT_NOPROXY, "*");
  api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
  api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  SetSocketGate(*api, curl, gate);
  probe.connected = api->easy_perform(curl) == CURLE_OK;
  if (gate.used || gate.refused) probe.verdict = gate.used ? *gate.used : *gate.refused;
  return probe;
}
