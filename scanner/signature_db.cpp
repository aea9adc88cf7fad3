#include "scanner/signature_db.h"

#include <algorithm>
#include <vector>

#include "platform/files.h"
#include "platform/streamed_files.h"
#include "support/paths.h"
#include "support/roots.h"

std::mutex& SignatureMutex = *new std::mutex;

namespace {

// Read in pieces: a list may be hundreds of megabytes.
constexpr std::size_t kDbReadChunk = 1 << 20;
// The most digests a size hint reserves room for (a 128 MiB table); a
// longer list grows as it is read.
constexpr std::uint64_t kMostReserved = 2000000;

// Never destroyed: a scan thread may still look up while the process ends.
std::unique_ptr<DigestSet>& SignatureDb = *new std::unique_ptr<DigestSet>(std::make_unique<DigestSet>());

int DbHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(c | 0x20);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

}  // namespace

std::string SigsDir() { return JoinPath(WorkspaceRoot(), ".Marrowin/sigs"); }
std::string SignatureDbPath() { return SigsDir() + "/malware_sha256.txt"; }

void SignatureListParser::EndLine() {
  state_ = State::kLead;
  nibbles_ = 0;
}

void SignatureListParser::Reserve(std::uint64_t bytes) {
  set_.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bytes / 65, kMostReserved)));
}

void SignatureListParser::Feed(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\n') {
      EndLine();
      continue;
    }
    switch (state_) {
      case State::kRestOfLine:
        break;
      case State::kLead:
        if (c == ' ' || c == '\t' || c == '"') break;
        state_ = State::kDigits;
        [[fallthrough]];
      case State::kDigits: {
        const int value = DbHexValue(c);
        if (value < 0) {
          state_ = State::kRestOfLine;  // fewer than 64: nothing
          break;
        }
        std::uint8_t& byte = digest_[static_cast<std::size_t>(nibbles_ / 2)];
        byte = static_cast<std::uint8_t>(nibbles_ % 2 == 0 ? value << 4 : byte | value);
        if (++nibbles_ == 64) {
          set_.Insert(digest_);
          state_ = State::kRestOfLine;
        }
        break;
      }
    }
  }
}

DigestSet SignatureListParser::Finish() {
  EndLine();
  DigestSet done;
  done = std::move(set_);
  set_ = DigestSet();
  return done;
}

DigestSet ParseSignatureList(const std::string& text) {
  SignatureListParser parser;
  parser.Feed(text.data(), text.size());
  return parser.Finish();
}

std::uint64_t LoadSignatureDb() {
  SignatureListParser parser;
  platform::RegularFileReader file;
  if (file.Open(SignatureDbPath(), true) == platform::RegularRead::Ok) {
    parser.Reserve(platform::Stat(SignatureDbPath()).size);
    std::vector<char> buffer(kDbReadChunk);
    for (;;) {
      const long got = file.Read(buffer.data(), buffer.size());
      if (got < 0) {
        parser = SignatureListParser();  // a half-read list is no list
        break;
      }
      if (got == 0) break;
      parser.Feed(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  return InstallSignatureSet(parser.Finish());
}

std::uint64_t InstallSignatureSet(DigestSet set) {
  auto fresh = std::make_unique<DigestSet>(std::move(set));
  const std::uint64_t size = fresh->size();
  {
    std::lock_guard<std::mutex> hold(SignatureMutex);
    SignatureDb.swap(fresh);
  }
  return size;  // the old set goes with `fresh`, outside the lock
}

std::uint64_t SignatureCount() {
  std::lock_guard<std::mutex> hold(SignatureMutex);
  return SignatureDb->size();
}

bool SignatureDbHolds(const Digest& digest) {
  std::lock_guard<std::mutex> hold(SignatureMutex);
  return SignatureDb->Contains(digest);
}
