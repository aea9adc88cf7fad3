#include "fscommands/policy_grammar.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "support/text.h"
#include "vcstore/policy.h"

namespace {

bool OneOf(const std::string& value, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (value == word) return true;
  }
  return false;
}

// One key of the grammar: its names, and the reading of its value, which
// returns the error text for a value it does not accept ("" when accepted).
struct PolicyKeyRow {
  std::initializer_list<const char*> names;
  std::string (*apply)(const std::string& value, VcPolicy& policy);
};

std::string ApplyScope(const std::string& value, VcPolicy& policy) {
  if (value == "all") {
    policy.scope = 0;
  } else if (OneOf(value, {"edited", "editedonly", "edited-only", "editsonly"})) {
    policy.scope = 1;
  } else {
    return "scope must be all|edited (got '" + value + "')";
  }
  return std::string();
}

std::string ApplyExtensions(const std::string& value, VcPolicy& policy) {
  const size_t colon = value.find(':');
  const std::string mode = value.substr(0, colon);
  const std::string list = colon == std::string::npos ? std::string() : value.substr(colon + 1);
  if (mode == "none" || mode == "all") {
    policy.extMode = 0;
    policy.exts.clear();
    return std::string();
  }
  if (mode == "only") {
    policy.extMode = 1;
  } else if (OneOf(mode, {"allbut", "except", "not"})) {
    policy.extMode = 2;
  } else {
    return "ext must be none|only:<.e,..>|allbut:<.e,..> (got '" + value + "')";
  }
  policy.exts.clear();
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string piece = list.substr(start, end - start);
    if (piece == "default" || piece == "defaults") {
      for (std::string& ext : DefaultExtensionList(policy.extMode)) policy.exts.push_back(std::move(ext));
    } else if (!piece.empty()) {
      policy.exts.push_back(piece[0] == '.' ? piece : "." + piece);
    }
    start = end + 1;
  }
  if (policy.exts.empty()) policy.exts = DefaultExtensionList(policy.extMode);
  return std::string();
}

std::string ApplyWatch(const std::string& value, VcPolicy& policy) {
  if (OneOf(value, {"on", "true", "yes", "1"})) {
    policy.watch = true;
  } else if (OneOf(value, {"off", "false", "no", "0"})) {
    policy.watch = false;
  } else {
    return "watch must be on|off (got '" + value + "')";
  }
  return std::string();
}

// The number of a size: decimal digits from the start up to the first other
// byte ("12x" is 12). A sign is refused, not read: "-1" would otherwise come
// out as an enormous limit, which is as good as none. Overflow is refused too.
// The multiplier of a size's suffix (kb, mb, gb, then k, m, g) and the
// length of the suffix; 1 and 0 without one.
std::uint64_t SizeMultiplier(const std::string& value, std::size_t& suffixLength) {
  static const struct {
    const char* suffix;
    std::uint64_t multiplier;
  } kSuffixes[] = {{"kb", 1024ull}, {"mb", 1048576ull}, {"gb", 1073741824ull},
                   {"k", 1024ull},  {"m", 1048576ull},  {"g", 1073741824ull}};
  for (const auto& row : kSuffixes) {
    if (HasSuffix(value, row.suffix)) {
      suffixLength = std::char_traits<char>::length(row.suffix);
      return row.multiplier;
    }
  }
  suffixLength = 0;
  return 1;
}

// The number of a size: decimal digits from the start up to the first other
// byte ("12x" is 12). A sign is refused, not read: "-1" would otherwise come
// out as an enormous limit, which is as good as none. Overflow is refused too.
bool ReadSize(const std::string& value, std::uint64_t& bytes) {
  std::size_t suffixLength = 0;
  const std::uint64_t multiplier = SizeMultiplier(value, suffixLength);
  const std::size_t end = value.size() - suffixLength;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t number = 0;
  std::size_t digits = 0;
  for (; digits < end && value[digits] >= '0' && value[digits] <= '9'; ++digits) {
    const std::uint64_t digit = static_cast<std::uint64_t>(value[digits] - '0');
    if (number > (kMax - digit) / 10) return false;
    number = number * 10 + digit;
  }
  if (digits == 0 || number > kMax / multiplier) return false;
  bytes = number * multiplier;
  return true;
}

std::string ApplyMaximum(const std::string& value, VcPolicy& policy) {
  std::uint64_t bytes = 0;
  if (!ReadSize(value, bytes)) return "max must be a size like 200mb / 1gb / 0 (got '" + value + "')";
  policy.maxRepoBytes = bytes;
  return std::string();
}

std::string ModeError(const std::string& value) { return "mode must be cachewt|vc (got '" + value + "')"; }

bool ReadMode(const std::string& value, VcPolicy& policy) {
  if (OneOf(value, {"cachewt", "cache", "cachewritethrough", "cache-write-through", "cachewritethrough-noversion"})) {
    policy.cachewt = true;
  } else if (OneOf(value, {"vc", "normal", "version"})) {
    policy.cachewt = false;
  } else {
    return false;
  }
  return true;
}

std::string ApplyMode(const std::string& value, VcPolicy& policy) {
  return ReadMode(value, policy) ? std::string() : ModeError(value);
}

std::string ApplyCache(const std::string& value, VcPolicy& policy) {
  if (ReadMode(value, policy)) return std::string();
  if (OneOf(value, {"on", "true", "1"})) {
    policy.cachewt = true;
  } else if (OneOf(value, {"off", "false", "0"})) {
    policy.cachewt = false;
  } else {
    return ModeError(value);
  }
  return std::string();
}

const PolicyKeyRow kPolicyKeys[] = {
    {{"scope"}, ApplyScope},
    {{"ext", "exts", "extensions"}, ApplyExtensions},
    {{"watch", "oob", "events"}, ApplyWatch},
    {{"max", "maxsize", "maxbytes", "maxreposize"}, ApplyMaximum},
    {{"mode"}, ApplyMode},
    {{"cache"}, ApplyCache},
};

const PolicyKeyRow* FindKey(const std::string& key) {
  for (const PolicyKeyRow& row : kPolicyKeys) {
    if (OneOf(key, row.names)) return &row;
  }
  return nullptr;
}

// White space as the grammar splits on it.
bool IsPolicyBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::vector<std::string> SplitPolicyWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (!IsPolicyBlank(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

bool ParsePolicy(const std::string& flags, VcPolicy& policy, std::string& error) {
  error.clear();
  for (const std::string& typed : SplitPolicyWords(flags)) {
    const std::string word = ToLowerCopy(typed);
    const size_t equals = word.find('=');
    const std::string key = word.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : word.substr(equals + 1);
    const PolicyKeyRow* row = FindKey(key);
    if (row == nullptr) {
      error = "unknown policy flag '" + typed + "' (scope=|ext=|watch=|mode=)";
      return false;
    }
    error = row->apply(value, policy);
    if (!error.empty()) return false;
  }
  return true;
}

