// The page key: the secret by which the person's own page proves itself.
// An Origin names an address, and another program (another account's
// server on [::1] under the same port, say) may hold that address; the key
// is what only a page this resident served to this machine's browser has.
//
// A fresh key is made from the kernel's random bytes at the first use in
// this process (the server start asks for it before its first connection),
// kept in memory only, and never written to a file, an answer other than a
// page of ours, or a log. A page that outlives its resident carries a key
// no later start accepts: it is told so (kStalePageKey) and reloads.
#pragma once

#include <string>

struct HttpRequest;

// The header a page's requests carry it in, and the WebSocket subprotocol
// its socket openings offer it as ("mw-page-key.<key>": a browser's
// WebSocket can send no header of its own, and a URL would show the key
// wherever addresses are shown or logged).
inline constexpr const char* kPageKeyHeader = "x-mrw-page-key";
inline constexpr const char* kPageKeyProtocolPrefix = "mw-page-key.";

// The refusal of a request whose key is not this start's.
inline constexpr const char* kStalePageKey =
    "stale page key: mw restarted since this page was loaded; reload the page";

// This start's key: 64 hex digits, or empty when the kernel gave no random
// bytes (then no page carries one and nothing proves a page).
const std::string& PageKey();

// The subprotocol of the key that a WebSocket opening offers (the handshake
// answers with it, as a browser requires), or empty.
std::string PageKeyProtocol(const HttpRequest& request);

// What a request carries: the header, else on a WebSocket opening the
// offered subprotocol's key. Empty when it carries none.
std::string CarriedPageKey(const HttpRequest& request);

enum class PageKeyCheck {
  kAbsent,  // carries none
  kStale,   // carries one that is not this start's
  kRight,
};
// The carried key against this start's, compared in constant time.
PageKeyCheck CheckPageKey(const HttpRequest& request);
