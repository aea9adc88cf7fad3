// How the work and task families read their verb. A dotted line
// ("work.done 1") brings the verb with it; in the bare form ("work done 1",
// "task .state ...") the verb is the next word of the arguments, one
// leading "." dropped, and the arguments are what follows it, trimmed.
#pragma once

#include <string>

struct FamilyWords {
  std::string verb;  // trimmed and lower-cased; empty when there is none
  std::string args;
};

FamilyWords ReadFamilyWords(const std::string& verb, const std::string& args);
