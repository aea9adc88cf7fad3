// The translator's word tables that other parts of the interpreter use too:
// the filler words, and the synonym groups that name the canonical
// version-control verb of a request (which picks the guided next-step hint).
#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "interpreter/translator.h"
#include "interpreter/word_list.h"
#include "support/text.h"

namespace {

constexpr const char* kFillerWords =
    "a an the at to of for with is are am in on please file dir directory folder new named call set my name i me "
    "this that it and as into";

struct SynonymGroup {
  const char* verb;
  const char* words;
};

// Tested in this order; the first group with a word among the request's
// tokens names the verb. Unlike the translator's verb rows, every token
// counts, not only the first.
constexpr SynonymGroup kSynonymGroups[] = {
    {"enroll", "enroll enrollversioncontrol enrollinversioncontrol"},
    {"policy", "policy vcpolicy flags"},
    {"checkpoint", "checkpoint ckpt"},
    {"write", "write update overwrite modify save"},
    {"create", "create make touch add"},
    {"read", "read show print cat open display view see fetch peek"},
    {"delete", "delete remove erase trash destroy drop"},
    {"copy", "copy duplicate"},
    {"move", "move rename"},
    {"unlock", "unlock"},
    {"lock", "lock"},
    {"status", "who status holder locked"},
    {"exists", "exists exist present find"},
    {"version", "version"},
    {"list", "list ls children inside"},
    {"checkout", "checkout"},
    {"checkin", "checkin commit"},
    {"revert", "revert rollback restore"},
    {"diff", "diff compare"},
    {"history", "history log"},
    {"author", "author whoami"},
    {"dump", "dump snapshot export backup"},
};

}  // namespace

bool IsFillerWord(const std::string& word) { return WordInList(word, kFillerWords); }

std::string CanonicalVcVerb(const std::string& text) {
  // Each word's group: the first group that lists it. Built once; read-only
  // afterwards, so concurrent readers need no lock.
  static const std::unordered_map<std::string_view, std::size_t> kGroupOfWord = [] {
    std::unordered_map<std::string_view, std::size_t> groups;
    for (std::size_t index = std::size(kSynonymGroups); index-- > 0;) {
      std::string_view words = kSynonymGroups[index].words;
      while (!words.empty()) {
        const std::size_t blank = words.find(' ');
        groups[words.substr(0, blank)] = index;
        words.remove_prefix(blank == std::string_view::npos ? words.size() : blank + 1);
      }
    }
    return groups;
  }();

  std::size_t best = std::size(kSynonymGroups);
  bool saysSave = false;
  bool saysAll = false;
  for (const std::string& word : SplitBlanks(text)) {
    const std::string token = ToLowerCopy(word);
    if (token == "all" || token == "everything") saysAll = true;
    const auto group = kGroupOfWord.find(token);
    if (group == kGroupOfWord.end()) continue;
    // "save" names a write only when the request is not "save all".
    if (token == "save") {
      saysSave = true;
      continue;
    }
    best = std::min(best, group->second);
  }
  if (saysSave && !saysAll) best = std::min(best, kGroupOfWord.at("save"));
  return best < std::size(kSynonymGroups) ? kSynonymGroups[best].verb : std::string();
}
