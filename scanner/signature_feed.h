// The refresh of the known-malware list: the feed's URL, one streamed HTTPS
// download into the list file, and the thread that narrates it in the chat
// ("[sigupdate] " lines, "sys" records from "scanner" in "general").
//
// A refresh changes the list file and `SignatureDb` only when the whole
// download succeeded and gave at least one digest; every failure leaves
// both as they were and removes the temporary file.
#pragma once

#include <cstdint>
#include <string>

#include "scanner/digest_set.h"

inline constexpr std::uint64_t kFeedByteCap = 268435456;  // 256 MiB; a body of exactly this passes
inline constexpr const char* kFeedUserAgent = "Marrowin-sigupdate/1.0";
inline constexpr const char* kFeedPath = "/export/txt/sha256/recent/";

// SigsDir() + "/feed.url"
std::string FeedUrlPath();

// "https://" + the "scan.feedhost" setting + kFeedPath.
std::string DefaultSignatureFeedUrl();

// The feed URL a feed.url text names, else the fallback. Only the first
// line counts: CR, LF and blanks are removed from its end, blanks and TABs
// passed over at its start; empty or starting with "#", the fallback;
// otherwise the rest of the line unchanged (inner blanks and trailing TABs
// included).
std::string FeedUrlFromText(const std::string& text, const std::string& fallback);

// FeedUrlFromText of feed.url (a regular file), or the default when the
// file is missing or unreadable.
std::string SignatureFeedUrl();

// One download of the feed into the list file at dbPath: streamed in pieces
// of at most 64 KiB to dbPath + ".tmp$" (StreamedReplacement: no link
// followed, flock'ed, fsynced) and parsed as it comes; moved over the list
// only when the status was 200, the body stayed within kFeedByteCap and it
// held a digest. True with the digests in `parsed`; false with the error
// text. bytes receives the body bytes taken (0 before the body). caFile,
// when not empty, is trusted instead of the system's certificates.
bool DownloadSignatureFeed(const std::string& url, const std::string& dbPath, const std::string& caFile,
                           std::string& error, std::uint64_t& bytes, DigestSet& parsed);

// The refresh thread's body: "[sigupdate] downloading signatures from
// <url>" (RedactUrlSecrets), the download, then "[sigupdate] FAILED — <error>" or
// "[sigupdate] done — <bytes> bytes, <n> signatures loaded" after the new
// set replaced `SignatureDb`. Clears ScanBusy on every way out.
void SignatureUpdateThread(const std::string& url);
