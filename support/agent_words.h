// Words spliced into an agent program's command line: a model, role, crew,
// seat or meistro name, and the extra words a dock or a plan hands on.
// A word that begins with "-" would be read by the program as an option,
// and the program's permission options would lift its guard for every
// prompt after; neither may come from a route, a plan or a dock. Pure text
// work, no lock, no state.
#pragma once

#include <string>
// "" when `word` may stand in `slot` (a name such as "crew name" or
// "model"), else "ERROR: the <slot> '<word>' may not begin with '-' ...".
std::string SplicedWordError(const std::string& slot, const std::string& word);

// "" when the exec text is fit for an agent's command line, else an
// "ERROR: ..." naming what is wrong: one of the agent program's permission
// options ("--dangerously-skip-permissions", "--permission-mode=plan", ...;
// compared without letter case, the "=value" part ignored), or a model
// after "--model" that is missing or begins with "-". Words are split at
// blanks and tabs as the bridge splits them, and checked also with their
// quote marks taken out, as a launch line reads them.
std::string AgentExecError(const std::string& exec);
