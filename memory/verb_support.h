// What the memory verbs share: the request a verb handler gets and the small
// formatting helpers of the replies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Console;
class MemoryContext;

// A verb of the one-context form "<botid>, <context>, <arg>".
struct ContextRequest {
  Console& console;
  std::string verb;     // trimmed, lower-cased
  std::string context;  // "default" when the field was empty
  std::string arg;      // the rest, trimmed
};

// Handlers of the one-context verbs (verbs_topics.cpp, verbs_search.cpp,
// verbs_five_w.cpp).
std::string RetrieveVerb(const ContextRequest& request);
std::string MemosVerb(const ContextRequest& request);
std::string DeleteVerb(const ContextRequest& request);
std::string CloneVerb(const ContextRequest& request);
std::string IndexDirVerb(const ContextRequest& request);
std::string KeywordVerb(const ContextRequest& request);
std::string FrameVerb(const ContextRequest& request);
std::string FiveWLookupVerb(const ContextRequest& request);
std::string TemporalVerb(const ContextRequest& request);
std::string ChainVerb(const ContextRequest& request);
std::string FrameBuildVerb(const ContextRequest& request);
std::string SemanticVerb(const ContextRequest& request);  // verbs_semantic.cpp
std::string EmbedVerb(const ContextRequest& request);

// The content's vector when the named context's embedding switch is on and
// the embedder answers; else empty (the memo is stored without one). When
// the embeddings server was refused for the account that holds it,
// *refusal says why (EmbedClient). Takes no hold and keeps no reference to
// the context while the embedder is asked: open it again afterwards.
std::vector<float> VectorWhenArmed(Console& console, const std::string& contextName, const std::string& content,
                                   std::string* refusal);

// Why meaning search is off, for a reply: "meaning search is off: <the
// refusal>; nothing was sent".
std::string MeaningSearchOff(const std::string& refusal);

// Handlers of the verbs with fields of their own (verbs_store.cpp).
std::string ContextsVerb(Console& console, const std::vector<std::string>& fields);
std::string AddVerb(Console& console, const std::vector<std::string>& fields);
std::string AddMemoVerb(Console& console, const std::vector<std::string>& fields);
std::string GetMemoVerb(Console& console, const std::vector<std::string>& fields);
std::string DeleteMemoVerb(Console& console, const std::vector<std::string>& fields);

// "ERROR: no memory '<topic>' in context '<ctx>'".
std::string NoMemory(const std::string& topic, const std::string& context);

// The related words the thesaurus knows for a lower-case word within a
// context (AbstractWords::Related): its semantic then its thematic relatives,
// those seen most in the context first.
struct Relatives {
  std::vector<std::string> sem;
  std::vector<std::string> them;
};
Relatives RelatedInContext(const std::string& word, const std::string& context);

inline constexpr const char* kDash = "\xe2\x80\x94";     // "—"
inline constexpr const char* kEllipsis = "\xe2\x80\xa6";  // "…"
inline constexpr std::size_t kMemoPreviewBytes = 100;

// A memo's first line, cut after kMemoPreviewBytes (never inside a UTF-8
// character) with an ellipsis.
std::string MemoPreview(std::string_view text);
