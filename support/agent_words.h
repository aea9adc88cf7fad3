// Words spliced into an agent program's command line: a model, role, crew,
// seat or meistro name, and the extra words a dock or a plan hands on.
// A word that begins with "-" would be read by the program as an option,
// and the program's permission options would lift its guard for every
// prompt after; neither may come from a route, a plan or a dock. Pure text
// work, no lock, no state.
#pragma once

#include <string>
#include <vector>

// "" when `word` may stand in `slot` (a name such as "crew name" or
// "model"), else "ERROR: the <slot> '<word>' may not begin with '-' ...".
std::string SplicedWordError(const std::string& slot, const std::string& word);

// The first word that is one of the agent program's permission options
// ("--dangerously-skip-permissions", "--permission-mode=plan", ...;
// compared without letter case, the "=value" part ignored), or "".
std::string PermissionOptionIn(const std::vector<std::string>& words);

// "" when the exec words are fit for an agent's command line, else an
// "ERROR: ..." naming what is wrong: a permission option, or a "--model"
// with no word after it or followed by one that begins with "-".
std::string AgentExecError(const std::vector<std::string>& words);
