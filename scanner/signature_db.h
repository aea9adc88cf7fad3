// The known-malware list: the SHA-256 digests the signature scan looks
// files up in, read from <workspace>/.Marrowin/sigs/malware_sha256.txt.
//
// `SignatureDb` is one process-wide set, only ever replaced whole. It is
// guarded by `SignatureMutex`, which is held for the exchange of two sets,
// for reading the size and for one lookup, never while a file is read or
// the chat is called; so every reader sees the whole old set or the whole
// new one. The old set is freed after the lock is let go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "scanner/digest_set.h"

extern std::mutex& SignatureMutex;

// <workspace>/.Marrowin/sigs
std::string SigsDir();
// SigsDir() + "/malware_sha256.txt"
std::string SignatureDbPath();

// The list's line grammar, fed in pieces of any size (a line may span
// pieces; only its first 64 characters after the lead are ever kept). Each
// LF-ended line, and the last line without one:
// - leading blanks, TABs and double quotes are passed over;
// - a line that is then empty, or starts with "#", gives nothing;
// - up to 64 hex digits are taken (either case), stopping at the first
//   other character; exactly 64 make one digest, and whatever follows them
//   (more hex, a quote, a comma and more fields, a CR) is ignored.
class SignatureListParser {
 public:
  void Feed(const char* data, std::size_t size);
  // Sizes the set for a list of about `bytes` bytes (a digest line takes at
  // least 65), up to a bound, so that a whole list is hashed in once.
  void Reserve(std::uint64_t bytes);
  // Ends the last line and hands over the set; the parser starts afresh.
  DigestSet Finish();
  std::size_t count() const { return set_.size(); }

 private:
  enum class State { kLead, kDigits, kRestOfLine };
  void EndLine();

  DigestSet set_;
  State state_ = State::kLead;
  Digest digest_{};
  int nibbles_ = 0;
};

// The whole text through one parser: the distinct digests it holds.
DigestSet ParseSignatureList(const std::string& text);

// Reads SignatureDbPath() (a regular file; links followed) into a new set
// and makes it `SignatureDb`; a file that cannot be read gives an empty set,
// which replaces the current one all the same. Returns the new size. Takes
// SignatureMutex itself, only for the exchange.
std::uint64_t LoadSignatureDb();

// Makes the set `SignatureDb` (the refresh's freshly parsed list); returns
// its size. Takes SignatureMutex itself.
std::uint64_t InstallSignatureSet(DigestSet set);

// The size of `SignatureDb`, read under SignatureMutex.
std::uint64_t SignatureCount();

// One lookup under SignatureMutex.
bool SignatureDbHolds(const Digest& digest);
