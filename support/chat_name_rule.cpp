#include "support/chat_name_rule.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "support/caller_names.h"
#include "support/unicode_text.h"
#include "support/utf8.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The two keys of a name (chat_name_rule.h): the case folded after the
// skeleton, and before it.
struct NameKeys {
  std::string skeletonFirst, foldFirst;
};

// i and l are one letter in a key (chat_name_rule.h says why).
std::string WithOneIl(std::string key) {
  std::replace(key.begin(), key.end(), 'i', 'l');
  return key;
}

NameKeys KeysOf(const std::string& name) {
  if (!IsValidUtf8(name)) return {name, name};
  const std::string nfc = NfcText(name);
  return {WithOneIl(ConfusableSkeleton(CaseFolded(ConfusableSkeleton(nfc)))),
          WithOneIl(ConfusableSkeleton(CaseFolded(ConfusableSkeleton(CaseFolded(nfc)))))};
}

// The keys of names met lately: a holder check compares one name with
// every member and bot folder, and the same names come back join after
// join, while a key costs microseconds of ICU work. Emptied whole when full;
// names longer than any holder's are not kept.
NameKeys RememberedKeysOf(const std::string& name) {
  constexpr size_t kRemembered = 4096, kLongest = 256;
  static std::mutex mutex;
  static auto* remembered = new std::unordered_map<std::string, NameKeys>;  // never destroyed: asked at exit too
  if (name.size() > kLongest) return KeysOf(name);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto found = remembered->find(name); found != remembered->end()) return found->second;
  }
  NameKeys keys = KeysOf(name);
  std::lock_guard<std::mutex> lock(mutex);
  if (remembered->size() >= kRemembered) remembered->clear();
  remembered->emplace(name, keys);
  return keys;
}

bool SameKeys(const NameKeys& a, const NameKeys& b) {
  return a.skeletonFirst == b.skeletonFirst || a.foldFirst == b.foldFirst;
}

// The reserved caller names with their keys, made once.
struct ReservedKeys {
  std::string name;
  NameKeys keys;
};

const std::vector<ReservedKeys>& ReservedNameKeys() {
  static const std::vector<ReservedKeys> keyed = [] {
    std::vector<ReservedKeys> made;
    for (const std::string& name : ReservedCallerNames()) made.push_back({name, KeysOf(name)});
    return made;
  }();
  return keyed;
}

std::string CodeLabel(char32_t code) {
  char label[16];
  std::snprintf(label, sizeof label, "U+%04X", static_cast<unsigned>(code));
  return label;
}

const char* UnseenWord(UnseenKind kind) {
  switch (kind) {
    case UnseenKind::kControl: return "a control character";
    case UnseenKind::kInvisible: return "an invisible character";
    case UnseenKind::kDirection: return "a direction character";
    case UnseenKind::kSeen: break;
  }
  return "";
}

std::string JoinedScripts(const std::vector<std::string>& scripts) {
  std::string joined;
  for (size_t i = 0; i < scripts.size(); ++i) {
    if (i > 0) joined += i + 1 == scripts.size() ? " and " : ", ";
    joined += scripts[i];
  }
  return joined;
}

}  // namespace

std::string NameSkeleton(const std::string& name) { return RememberedKeysOf(name).skeletonFirst; }

bool SameChatName(const std::string& a, const std::string& b) {
  return a == b || SameKeys(RememberedKeysOf(a), RememberedKeysOf(b));
}

std::string VisibleName(const std::string& name) {
  std::string shown;
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    char32_t code = 0;
    if (!NextCodePoint(name, pos, code)) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "<0x%02X>", static_cast<unsigned char>(name[pos++]));
      shown += byte;
    } else if (code == kReplacement || UnseenKindOf(code) != UnseenKind::kSeen) {
      shown += "<" + CodeLabel(code) + ">";
    } else {
      shown.append(name, start, pos - start);
    }
  }
  return shown;
}

std::string NameCharacterFault(const std::string& name, const std::string& what) {
  const std::string quoted = "the " + what + " '" + VisibleName(name) + "'";
  for (size_t pos = 0; pos < name.size();) {
    char32_t code = 0;
    if (!NextCodePoint(name, pos, code) || code == kReplacement) return quoted + " is not valid UTF-8";
    if (const UnseenKind unseen = UnseenKindOf(code); unseen != UnseenKind::kSeen)
      return quoted + " holds " + UnseenWord(unseen) + " (" + CodeLabel(code) +
             "): a name shows every character it holds";
  }
  return "";
}

std::string NameShapeFault(const std::string& name) {
  std::string fault = NameCharacterFault(name);
  if (!fault.empty()) return fault;
  const std::string quoted = "the name '" + name + "'";
  const ScriptMix mix = ScriptMixOf(name);
  if (!mix.oneScript)
    return quoted + " mixes scripts (" + JoinedScripts(mix.scripts) +
           "): a name from outside this machine is written in one";
  if (!mix.oneDigitSystem) return quoted + " mixes digits of more than one number system";
  if (!name.empty() && name.front() == '-') return quoted + " begins with '-', as an option does";
  if (name.find('/') != std::string::npos) return quoted + " holds '/', as a path does";
  if (name.find("..") != std::string::npos) return quoted + " holds '..', as a path does";
  return "";
}

std::string ChatNameFault(const std::string& name, NameAsker asker) {
  std::string fault = asker == NameAsker::kOutsidePeer ? NameShapeFault(name) : NameCharacterFault(name);
  if (!fault.empty()) return fault;
  if (asker == NameAsker::kOperatorPage && name == "operator") return "";
  const NameKeys keys = RememberedKeysOf(name);
  for (const ReservedKeys& reserved : ReservedNameKeys()) {
    if (!SameKeys(keys, reserved.keys)) continue;
    if (name == "operator")
      return "the name 'operator' is the person's own page only: open the chat from this server's page";
    if (IsReservedCallerName(name)) return "the name '" + name + "' is reserved";
    return "the name '" + name + "' looks like the reserved name '" + reserved.name + "'";
  }
  return "";
}
