#include "worklanes/verb_words.h"

#include "support/text.h"

FamilyWords ReadFamilyWords(const std::string& verb, const std::string& args) {
  FamilyWords words{ToLowerCopy(Trim(verb)), args};
  if (!words.verb.empty()) return words;
  std::string rest = Trim(args);
  if (!rest.empty() && rest[0] == '.') rest = Trim(rest.substr(1));
  const std::size_t blank = rest.find_first_of(" \t");
  words.verb = ToLowerCopy(rest.substr(0, blank));
  words.args = blank == std::string::npos ? std::string() : Trim(rest.substr(blank + 1));
  return words;
}
