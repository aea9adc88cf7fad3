#include "scanner/signature_feed.h"

#include "chat/direct_messages.h"
#include "platform/files.h"
#include "platform/streamed_files.h"
#include "scanner/scan_work.h"
#include "scanner/scanner_settings.h"
#include "scanner/signature_db.h"
#include "support/disk_io.h"
#include "support/http_client.h"
#include "support/paths.h"
#include "support/redact.h"

namespace {

constexpr std::size_t kFeedChunk = 65536;
constexpr long kFeedConnectMs = 30000;
constexpr long kFeedStallMs = 30000;
constexpr const char* kTag = "[sigupdate] ";
constexpr const char* kDash = " \xe2\x80\x94 ";

}  // namespace

std::string FeedUrlPath() { return SigsDir() + "/feed.url"; }

std::string DefaultSignatureFeedUrl() { return "https://" + LoadScannerSettings().feedHost + kFeedPath; }

std::string FeedUrlFromText(const std::string& text, const std::string& fallback) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
  std::size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  if (start == line.size() || line[start] == '#') return fallback;
  return line.substr(start);
}

std::string SignatureFeedUrl() {
  std::string text;
  platform::ReadOptions options;
  options.regularOnly = true;
  options.maxBytes = 65536;  // only the first line counts
  if (!platform::ReadWholeFile(FeedUrlPath(), text, options).ok()) return DefaultSignatureFeedUrl();
  return FeedUrlFromText(text, DefaultSignatureFeedUrl());
}

bool DownloadSignatureFeed(const std::string& url, const std::string& dbPath, const std::string& caFile,
                           std::string& error, std::uint64_t& bytes, DigestSet& parsed) {
  bytes = 0;
  error.clear();
  platform::StreamedReplacement file;
  SignatureListParser parser;
  long refusedStatus = 0;
  StreamedGetRequest request;
  request.url = url;
  request.userAgent = kFeedUserAgent;
  request.connectTimeoutMs = kFeedConnectMs;
  request.stallTimeoutMs = kFeedStallMs;
  request.chunkBytes = kFeedChunk;
  request.caFile = caFile;
  request.cancelled = [] { return ScanEndWanted.load(); };
  const StreamedGetOutcome outcome = StreamedGet(request, [&](long status, const char* data, std::size_t size) {
    if (status != 200) {
      refusedStatus = status;
      return false;
    }
    if (!file.Held()) {
      MakeDirectories(ParentPath(dbPath));
      platform::Status opened;
      file = platform::StreamedReplacement::Begin(dbPath, 0600, opened);
      if (!file.Held()) {
        error = "could not open temp file";
        return false;
      }
    }
    bytes += size;
    if (bytes > kFeedByteCap) {
      error = "feed exceeds 256 MB cap";
      return false;
    }
    const platform::Status written = file.Write(data, size);
    if (!written.ok()) {
      error = "could not write temp file (" + written.Reason() + ")";
      return false;
    }
    parser.Feed(data, size);
    return true;
  });
  auto fail = [&](const std::string& text) {
    if (error.empty()) error = text;
    file.Abandon();
    return false;
  };
  switch (outcome.end) {
    case StreamedGetEnd::kMalformedUrl:
      return fail("malformed URL");
    case StreamedGetEnd::kNotHttps:
      return fail("feed URL must be https");
    case StreamedGetEnd::kNoClient:
      return fail("could not start the HTTPS client");
    case StreamedGetEnd::kFailed:
    case StreamedGetEnd::kBodyFailed:
      if (ScannerStopping()) return fail("stopped: the resident is shutting down");
      if (ScanEndWanted.load()) return fail("cancelled");
      if (outcome.end == StreamedGetEnd::kBodyFailed) return fail("read failed");
      return fail("request failed (err " + std::to_string(outcome.curlCode) + ")");
    case StreamedGetEnd::kRefused:
      return fail(outcome.refusal);
    case StreamedGetEnd::kStoppedBySink:
      if (refusedStatus != 0) return fail("HTTP " + std::to_string(refusedStatus) + " from feed");
      return fail("read failed");
    case StreamedGetEnd::kComplete:
      break;
  }
  if (outcome.status != 200) return fail("HTTP " + std::to_string(outcome.status) + " from feed");
  if (parser.count() == 0) return fail("feed returned no usable hashes" + std::string(kDash) + "check the URL / auth");
  const platform::Status committed = file.Commit();
  if (!committed.ok()) {
    return fail(std::string(committed.call) == "rename" ? "could not replace signature file"
                                                         : "could not write temp file (" + committed.Reason() + ")");
  }
  parsed = parser.Finish();
  return true;
}

void SignatureUpdateThread(const std::string& url) {
  ScanBusyRelease release;
  PostSystemMessage(std::string(kTag) + "downloading signatures from " + RedactUrlSecrets(url));
  std::string error;
  std::uint64_t bytes = 0;
  DigestSet parsed;
  if (!DownloadSignatureFeed(url, SignatureDbPath(), LoadScannerSettings().feedCaFile, error, bytes, parsed)) {
    PostSystemMessage(std::string(kTag) + "FAILED" + kDash + error);
    return;
  }
  const std::uint64_t count = InstallSignatureSet(std::move(parsed));
  PostSystemMessage(std::string(kTag) + "done" + kDash + std::to_string(bytes) + " bytes, " + std::to_string(count) +
                    " signatures loaded");
}
