// memory.semantic, memory.embed and the vector of a new memo while armed.
#include <algorithm>
#include <cstdio>
#include <map>

#include "memory/context.h"
#include "memory/embed_client.h"
#include "memory/registry.h"
#include "memory/semantic_search.h"
#include "memory/tokens.h"
#include "memory/verb_support.h"
#include "support/text.h"

namespace {

constexpr std::size_t kSemanticCandidates = 10;
constexpr std::size_t kPreviewBytes = 90;

}  // namespace

std::string SemanticVerb(const ContextRequest& request) {
  {
    MemoryContext& context = OpenContextDir(request.console, request.context);
    ContextHold hold(context);
    if (context.vectors.empty()) {
      return "ERROR: context '" + request.context + "' has no embeddings " + kDash +
             " arm it (memory.embed on) and add memos first";
    }
  }
  // Asked with the context let go (embed_client.h), then opened afresh.
  std::vector<float> query;
  std::string refusal;
  if (!EmbedClient(request.arg, DefaultEmbedSettings(), query, &refusal)) {
    if (!refusal.empty()) return "ERROR: " + MeaningSearchOff(refusal);
    return std::string("ERROR: embedder unreachable (ollama nomic-embed-text) ") + kDash + " cannot embed the query";
  }
  MemoryContext& context = OpenContextDir(request.console, request.context);
  ContextHold hold(context);
  const std::vector<ScoredRecord> nearest = NearestVectors(context, query, kSemanticCandidates);
  if (nearest.empty()) return "ERROR: no semantic match for '" + request.arg + "' in context '" + request.context + "'";
  std::string reply = "OK: " + std::to_string(nearest.size()) + " semantic match(es) for '" + request.arg + "':\n";
  for (const ScoredRecord& candidate : nearest) {
    LocatedRecord located;
    if (!LocateRecord(context, candidate.offset, located)) continue;
    char score[32];
    std::snprintf(score, sizeof score, "%.3f", double(candidate.score));
    const std::string preview =
        located.text.size() <= kPreviewBytes ? located.text : located.text.substr(0, kPreviewBytes) + "...";
    reply += "  " + located.topic + "#" + std::to_string(located.number) + "  cos=" + score + "  " + preview + "\n";
  }
  return reply;
}

std::string EmbedVerb(const ContextRequest& request) {
  MemoryContext& context = OpenContextDir(request.console, request.context);
  const std::string mode = ToLowerCopy(request.arg);
  if (mode == "on" || mode == "off") {
    context.embedArmed = mode == "on";
    return std::string("OK: semantic lane ") + (context.embedArmed ? "ARMED" : "disarmed") + " for context '" +
           request.context + "'" +
           (context.embedArmed ? std::string(" ") + kDash + " new memos embedded at ingest (needs ollama nomic-embed-text)"
                               : "");
  }
  std::string lane;
  {
    ContextHold hold(context);
    lane = "OK: semantic lane for '" + request.context + "' is " + (context.embedArmed ? "ARMED" : "off") +
           "; stored vectors: " + (context.vectors.empty() ? "none" : "present");
  }
  // Asked with the context let go (embed_client.h).
  return lane + "\n" + EmbedServerStatus(DefaultEmbedSettings());
}

std::vector<float> VectorWhenArmed(Console& console, const std::string& contextName, const std::string& content,
                                   std::string* refusal) {
  std::vector<float> vector;
  const bool armed = OpenContextDir(console, contextName).embedArmed;
  if (armed && !EmbedClient(content, DefaultEmbedSettings(), vector, refusal)) vector.clear();
  return vector;
}

std::string MeaningSearchOff(const std::string& refusal) {
  return "meaning search is off: " + refusal + "; nothing was sent";
}

