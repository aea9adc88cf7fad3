#include "configurator/claude_family.h"

#include "configurator/session_emitter.h"
#include "interpreter/family_table.h"
#include "support/text.h"

namespace {

std::string NormalisedVerb(const std::string& verb) {
  std::string word = Trim(verb);
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return word.empty() ? "help" : word;
}

}  // namespace

std::string ClaudeConfigurator(Console&, const std::string& verb, const std::string&) {
  const std::string word = NormalisedVerb(verb);
  // Refreshes last_load.json, as the hook does: the doctor reads it.
  if (word == "emit-context") return SessionStartEmitter(true).hookJson;
  return "ERROR: claude." + word + " is not available in this build";
}

void InstallClaudeFamily() { InstallFamilyHandler(VerbFamily::Claude, ClaudeConfigurator); }
