// Dispatch of the memory.* family: the verb table and the argument forms.
#include "memory/memory_verbs.h"

#include <cstring>

#include "interpreter/family_table.h"
#include "memory/memory_names.h"
#include "memory/registry.h"
#include "memory/tokens.h"
#include "memory/verb_support.h"
#include "support/text.h"

namespace {

// How a verb's second field names contexts: one name as written, or a
// list ("{a, b}", ParseContextList).
enum class ContextField { kOne, kList };

// What a verb does with the contexts its second field names. Only a verb
// that stores makes a context that is not there yet; one that reads,
// removes or lists answers that there is none, so a misspelt name never
// leaves an empty context behind.
enum class ContextUse {
  kMakes,  // stores into them: a new name makes the context
  kReads,  // needs them there; an empty field is "default"
  kLists,  // as kReads, but an empty field lists every context
};

// Verbs whose fields are their own: how many fields they split into.
struct FieldVerbRow {
  const char* names;  // blank-separated: the verb and its aliases
  unsigned fields;
  ContextField contexts;
  ContextUse use;
  std::string (*run)(Console& console, const std::vector<std::string>& fields);
};

constexpr FieldVerbRow kFieldVerbs[] = {
    {"contexts browse list", 3, ContextField::kOne, ContextUse::kLists, ContextsVerb},
    {"add", 5, ContextField::kList, ContextUse::kMakes, AddVerb},
    {"addmemo", 6, ContextField::kList, ContextUse::kMakes, AddMemoVerb},
    {"getmemo", 4, ContextField::kOne, ContextUse::kReads, GetMemoVerb},
    {"deletememo", 4, ContextField::kOne, ContextUse::kReads, DeleteMemoVerb},
};

// Verbs of the form "<botid>, <context>, <arg>".
struct ContextVerbRow {
  const char* names;
  ContextUse use;
  std::string (*run)(const ContextRequest& request);
};

constexpr ContextVerbRow kContextVerbs[] = {
    {"retrieve", ContextUse::kReads, RetrieveVerb},
    {"memos enumerate", ContextUse::kReads, MemosVerb},
    {"delete remove", ContextUse::kReads, DeleteVerb},
    {"clone", ContextUse::kReads, CloneVerb},  // its <arg> is a context too: the copy's, made
    {"indexdir", ContextUse::kMakes, IndexDirVerb},
    {"keyword keywords", ContextUse::kReads, KeywordVerb},
    {"w5 frame", ContextUse::kReads, FrameVerb},
    {"who when where why", ContextUse::kReads, FiveWLookupVerb},
    {"temporal", ContextUse::kReads, TemporalVerb},
    {"chain", ContextUse::kReads, ChainVerb},
    {"w5build", ContextUse::kReads, FrameBuildVerb},  // makes the shadow "<context>_w5"
    {"semantic", ContextUse::kReads, SemanticVerb},
    {"embed", ContextUse::kMakes, EmbedVerb},  // arms a context before its first memo
};

bool NamesHold(const char* names, const std::string& verb) {
  for (const std::string& name : SplitBlanks(names)) {
    if (name == verb) return true;
  }
  return false;
}

// The first new context name among those a line names that may not be
// used (memory_names.h), as the line's answer; "" when all may.
std::string ContextNamesRefusal(Console& console, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (const std::string fault = NewContextNameFault(console, name); !fault.empty()) return "ERROR: " + fault;
  return "";
}

// "ERROR: no context …" for the first context a verb that makes none
// names and that is not there; "" when all are.
std::string MissingContextReply(Console& console, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (!ContextExists(console, name))
      return "ERROR: no context '" + name + "' " + kDash + " memory.contexts lists those there are";
  return "";
}

std::string StripTokensReply(const std::string& text) {
  std::string reply = "OK:";
  for (const std::string& token : StripToTokens(text)) reply += " " + token;
  return reply;
}

}  // namespace

std::string NoMemory(const std::string& topic, const std::string& context) {
  return "ERROR: no memory '" + topic + "' in context '" + context + "'";
}

std::string MemoPreview(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() <= kMemoPreviewBytes) return std::string(line);
  std::size_t cut = kMemoPreviewBytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // never inside a character
  return std::string(line.substr(0, cut)) + kEllipsis;
}

std::string MemoryVerbs(Console& console, const std::string& rawVerb, const std::string& args) {
  const std::string verb = ToLowerCopy(Trim(rawVerb));
  if (verb.empty() || verb == "help" || verb == "?" || verb == "manifest") return MemoryHelp();
  if (verb == "striptotokens") return StripTokensReply(args);
  for (const FieldVerbRow& row : kFieldVerbs) {
    if (!NamesHold(row.names, verb)) continue;
    const std::vector<std::string> fields = SplitTopLevelCommas(args, row.fields);
    if (fields.size() >= 2) {
      const std::vector<std::string> named =
          row.contexts == ContextField::kList ? ParseContextList(fields[1]) : std::vector<std::string>{fields[1]};
      if (std::string refusal = ContextNamesRefusal(console, named); !refusal.empty()) return refusal;
      if (row.use == ContextUse::kReads || (row.use == ContextUse::kLists && !fields[1].empty())) {
        const std::string name = fields[1].empty() ? "default" : fields[1];
        if (std::string missing = MissingContextReply(console, {name}); !missing.empty()) return missing;
      }
    }
    return row.run(console, fields);
  }
  const std::vector<std::string> fields = SplitTopLevelCommas(args, 3);
  if (fields.size() < 3) {
    return "ERROR: usage  memory." + verb + " <botid>, <context>, <arg>   (memory.help shows the manual)";
  }
  for (const ContextVerbRow& row : kContextVerbs) {
    if (!NamesHold(row.names, verb)) continue;
    ContextRequest request{console, verb, fields[1].empty() ? "default" : fields[1], fields[2]};
    std::vector<std::string> named{request.context};
    if (verb == "clone") named.push_back(request.arg);
    if (std::string refusal = ContextNamesRefusal(console, named); !refusal.empty()) return refusal;
    if (row.use == ContextUse::kReads) {
      if (std::string missing = MissingContextReply(console, {request.context}); !missing.empty()) return missing;
    }
    return row.run(request);
  }
  return "ERROR: unknown memory verb '" + verb + "'\n" + MemoryHelp();
}

void InstallMemoryVerbs() { InstallFamilyHandler(VerbFamily::Memory, MemoryVerbs); }
