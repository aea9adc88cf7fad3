// One HTTP/1.1 request as the connection thread reads it, and the helpers
// that every route handler uses to look into it. A body comes by its
// Content-Length or in chunks; a connection carries one request unless a
// local client asks to keep it. Every road (the routes, the agent doors, the
// pages, a WebSocket's opening) is read by ReadHttpHead and held to the same
// rules of the head (http_head_rules.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Socket;
}

// Limits and times of one connection.
inline constexpr size_t kReceiveChunk = 4096;
inline constexpr size_t kHeadLimit = 65536;             // tested before each append
inline constexpr std::uint64_t kBodyLimit = 33554432;   // 32 MiB: no route takes more
// The whole request, head and body, must arrive within this time of the
// connection's start, however the peer spreads its bytes.
inline constexpr int kRequestDeadlineMs = 15000;
inline constexpr int kSendTimeoutMs = 5000;
// After the answer, what is still coming is read and thrown away for at
// most this long and this many bytes, then the connection is closed; a
// local client still sending a refused body may send all of it, with time
// for it at this rate.
inline constexpr int kDrainTimeoutMs = 2000;
inline constexpr size_t kDrainByteLimit = 65536;
inline constexpr std::uint64_t kDrainLocalBytesPerMs = 1024;
// A kept connection waits this long for the next request, then closes. It
// is far beyond the idle time announced to the client ("Keep-Alive:
// timeout=4"): a client measures that time only while it runs, and one
// that was busy or held up (a loop writing files, a loaded machine) may
// send its next request on the connection well after it. Closed under it,
// that request would get no answer at all; the time announced keeps the
// connections of clients that honour it as short as before.
inline constexpr int kKeepAliveIdleMs = 60000;

using RequestDeadline = std::chrono::steady_clock::time_point;

// One header line of a head: its name (the bytes before the line's first
// colon, case kept) and its value (after the colon, blanks and tabs around
// it and the line's CR cut), as offsets into the head, so the index stays right when
// the request is moved or copied.
struct HttpHeaderField {
  std::uint32_t nameAt = 0;
  std::uint32_t nameSize = 0;
  std::uint32_t valueAt = 0;
  std::uint32_t valueSize = 0;
};

// The header lines of a head in their order: every line after the request
// line that holds a colon.
std::vector<HttpHeaderField> IndexHttpHeaders(std::string_view head);

struct HttpRequest;

// How the head says its body is framed (RFC 9112 section 6), decided once
// when the head is read: every reader of a body and the keep-alive rule ask
// this and nothing else, so no two of them can read the framing apart.
struct BodyFraming {
  enum Kind {
    kLength,   // length bytes by Content-Length (0 when none is announced)
    kChunked,  // "Transfer-Encoding: chunked"
    // No framing can be trusted, so the request is answered and the
    // connection closed: a Content-Length that is no run of digits, or
    // several that differ, or one beside Transfer-Encoding (400), or a
    // transfer coding other than chunked alone (501).
    kInvalid,
    kUnsupported,
  };
  Kind kind = kLength;
  std::uint64_t length = 0;  // kLength; saturates at UINT64_MAX, above every limit
  std::string why;           // kInvalid, kUnsupported: the reason told to the peer
};

// The framing of a head (see BodyFraming).
BodyFraming ReadBodyFraming(const HttpRequest& request);

// Why a head is answered without running anything, and the connection
// closed: the status ("400 Bad Request", "417 Expectation Failed", "505 HTTP
// Version Not Supported") and the reason told to the peer. Empty status: the
// head keeps every rule.
struct HeadRefusal {
  std::string status;
  std::string why;
};

struct HttpRequest {
  std::string head;    // request line and header lines, up to and including the empty line
  // The header lines of head, made once by the reader so a look-up does
  // not scan the head again; a request built by hand has none, and its
  // look-ups read the head itself.
  std::vector<HttpHeaderField> headers;
  bool headersIndexed = false;
  std::string method;  // first word, case-sensitive
  std::string path;    // the target's path (of an absolute target, after its authority), not decoded
  std::string query;   // the target after its first "?"
  int httpMinor = 1;   // the request line's HTTP/1.x minor version
  HeadRefusal refusal;  // set by ReadHttpHead; nothing else of the request is sure when it is
  // "Expect: 100-continue" on an HTTP/1.1 request: the peer waits for an
  // interim 100 before it sends the body.
  bool expectsContinue = false;
  // A HEAD request, answered as a GET without its content.
  bool headOnly = false;
  BodyFraming framing;  // set by ReadHttpHead; a request built by hand has no body announced
  std::string body;    // POST only: exactly Content-Length bytes, or the chunks' data joined
  std::string rest;    // bytes after the head (a WebSocket's first frames)
  std::string peerAddress;
  bool loopback = false;          // AcceptedConnection::loopback of its connection
  // The connection the request came on, for a handler that sends interim
  // answers before its one answer (the console door's keep-alive); null
  // for a request built by hand.
  const platform::Socket* socket = nullptr;
  std::uint16_t serverPort = 0;   // the port this server serves (own origin)
  // Whether the connection stays open for another request after the
  // answer; set before the handler runs.
  bool keepsConnection = false;
};

enum class ReadOutcome {
  kComplete,    // go on
  kDrop,        // close without an answer (silence, deadline, oversize head)
  kShortBody,   // the peer stopped before its announced body: answer 400
  kBadChunk,    // a chunk size line, chunk end or trailer that breaks the coding: answer 400
  kOverLimit,   // the chunks pass the route's limit: answer 413
  kNoRoom,      // the body budget had no room for the next chunk: answer 503
};

// Reads the head of one request (up to and including the empty line that
// ends it, empty lines before its request line skipped) and cuts it into
// method, path and query; the bytes after it go to request.rest. A line ends
// with LF, a CR before it dropped (RFC 9112 section 2.2), here as in chunked
// bodies. What request.rest holds on entry (bytes already taken from the
// socket) is the start of the head. request.refusal says why the head breaks
// a rule (CheckHttpHead).
// Nothing of the body is read beyond what came with the head, so the route
// and its access can be decided before a body is taken in; request.framing
// says how it is framed. kDrop when the peer closes, errs, passes the head
// limit or the deadline.
ReadOutcome ReadHttpHead(const platform::Socket& socket, HttpRequest& request, RequestDeadline deadline);

// Reads the body of a POST into request.body: request.rest first, then the
// socket, until the length (the caller has checked it against the route's
// limit and reserved it). kShortBody when the peer ends early, kDrop at the
// deadline. Extra bytes are cut off.
ReadOutcome ReadHttpBody(const platform::Socket& socket, HttpRequest& request, std::uint64_t length,
                         RequestDeadline deadline);

// Asked before each chunk's data is read, with its size: whether there is
// room to hold it (the caller reserves it in the body budget).
using ChunkRoom = std::function<bool(std::uint64_t bytes)>;

// Reads a chunked body into request.body: request.rest first, then the
// socket, chunk by chunk up to the last chunk and its trailer lines (which
// are read and dropped). Never holds more than limit bytes of data: a chunk
// that would pass it is kOverLimit before its data is read. A size line or
// trailer line longer than kHeadLimit, a size that is no hex number, data
// not followed by CR LF: kBadChunk. The peer ending early: kShortBody; the
// deadline: kDrop; room refusing: kNoRoom. Bytes after the body are dropped
// (the connection does not carry another request after one in chunks).
ReadOutcome ReadChunkedBody(const platform::Socket& socket, HttpRequest& request, std::uint64_t limit,
                            RequestDeadline deadline, const ChunkRoom& room);

// The value of the first header line of that name (given in lower case),
// with leading blanks removed; empty when absent.
std::string FindHeader(const std::string& head, std::string_view lowerName);
// The same, from the request's index of its head.
std::string FindHeader(const HttpRequest& request, std::string_view lowerName);
// The values of every header line of that name, in their order: for the
// fields that must not be repeated, or whose repeats must agree.
std::vector<std::string> FindHeaderLines(const HttpRequest& request, std::string_view lowerName);
// The comma-separated members of every line of that field, in their order,
// each trimmed of blanks and in lower case (a list field's lines are one
// list: RFC 9110 section 5.3).
std::vector<std::string> HeaderListMembers(const HttpRequest& request, std::string_view lowerName);
// Whether they hold the token (given in lower case) whole: "Connection:
// close", "Upgrade: h2c, websocket".
bool HeaderListHas(const HttpRequest& request, std::string_view lowerName, std::string_view lowerToken);

// The caller's working folder from the head's "X-Mrw-Cwd" line: %XY decoded
// ("+" stays a "+"); empty when absent or when it decodes to control bytes,
// so that such a folder is not used at all.
std::string CallerFolder(const HttpRequest& request);

// The decoded value ("+" a blank, %XY the byte) of the first parameter of
// that name in a query string or form body; empty when absent.
std::string GetParam(const std::string& text, const std::string& name);
