// One row of a configurator verb table: the verb, its usage text, its
// one-line help and whether it changes files or settings, and the function
// that runs it. The help screen, the module listing and the dispatcher all
// read the same rows, so usage and dispatch cannot drift apart.
#pragma once

#include <string>

struct ConfiguratorCall;

using VerbHandler = std::string (*)(ConfiguratorCall& call);

struct VerbRow {
  const char* verb;
  const char* args;  // "" when the verb takes none
  const char* description;
  bool mutating;  // drives the help marker only; each verb decides its writes
  VerbHandler run;
};
