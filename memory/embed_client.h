// The embeddings client: one blocking POST {"model","prompt"} to a local
// embeddings server, answered with a vector of floats under the key
// "embedding" (or the first array of "embeddings"). Bounded in time and in
// reply size. No state.
//
// Inside a routed line the interpreter is let go for the exchange
// (support/interpreter_wait.h): callers hold no context (ContextHold) and
// keep no reference to a MemoryContext across the call; a context is
// opened again after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct EmbedSettings {
  std::string host = "127.0.0.1";
  std::uint16_t port = 11434;
  std::string model = "nomic-embed-text";
  std::string path = "/api/embeddings";
  long connectTimeoutMs = 6000;
  long idleTimeoutMs = 30000;   // no byte for this long ends the call
  long totalTimeoutMs = 50000;  // the whole call
};

// The defaults, with "memory.embedhost", "memory.embedport",
// "memory.embedpath" and "memory.embedmodel" lines of the main
// configuration file (the last good one winning) pointing elsewhere.
EmbedSettings DefaultEmbedSettings();

// True when a non-empty vector was read; out then holds it. A server on a
// loopback address is asked only when an account this process trusts
// holds it (support/loopback_servers.h): otherwise nothing is sent and
// *refusal, when given, says why ("127.0.0.1:11434 is held by another
// account …; set net.loopbackaccounts = … to use it"); it is left alone
// on every other failure.
bool EmbedClient(const std::string& text, const EmbedSettings& settings, std::vector<float>& out,
                 std::string* refusal = nullptr);

// One line on the embeddings server, found without sending it a byte: who
// holds its port (account, and program where visible) and whether it is
// used or refused, or that nothing answers there.
std::string EmbedServerStatus(const EmbedSettings& settings);

// Reads the numbers of the array after the key (with its quotes, e.g.
// "\"embedding\""); an array of arrays yields its first. Numbers are read
// as in the C locale; a number that is not finite as a 32-bit float fails
// the parse. True when at least one number was read.
bool ParseEmbeddingReply(const std::string& body, const std::string& key, std::vector<float>& out);

std::string EscapeJsonForEmbed(const std::string& text);
