// Words spliced into an agent program's command line, and what reaches its
// environment. Words: a model, role, crew,
// seat or meistro name, and the extra words a dock, an adapter setting or a
// plan hands on. A word that begins with "-" would be read by the program
// as an option, and most of the program's options reach past the prompt
// (a log file anywhere, agents with their own permission mode, a session
// resumed, remote control): only the options of one table, known safe for
// the agent program, pass. Its permission-bypass options come from no door
// but a person proven at a terminal, which builds that command line itself.
// Its environment takes, of all adapter settings, only the program's own
// credential variables, named exactly: a setting such as GIT_ASKPASS or
// LD_PRELOAD would have the program run what the setting names.
// Pure text work, no lock, no state.
#pragma once

#include <string>
#include <vector>

// "" when `word` may stand in `slot` (a name such as "crew name" or
// "model"), else "ERROR: the <slot> '<word>' may not begin with '-' ...".
std::string SplicedWordError(const std::string& slot, const std::string& word);

// One option the agent program may be handed: its name as the program
// spells it, and whether a word follows it (as the next word or after "=").
struct AgentOption {
  const char* name;
  bool takesWord;
};

// Every option a dock's "exec=" may carry, in the order the reply lists them.
const std::vector<AgentOption>& AllowedAgentOptions();

// "" when every exec word is an option of AllowedAgentOptions (compared
// exactly) or the word that option takes (never beginning with "-"), else
// "ERROR: ..." naming the first word that is not. Words are split at
// blanks and tabs as the bridge splits them, and checked with their quote
// marks taken out, as a launch line reads them.
std::string AgentExecError(const std::string& exec);

// The environment variables through which the agent program reads its own
// credentials; an adapter setting of one of these names (compared exactly)
// reaches the program's environment, never its argv, and no other setting
// reaches the environment at all.
const std::vector<std::string>& AgentCredentialVariables();

// Whether the setting key is one of AgentCredentialVariables.
bool IsAgentCredentialVariable(const std::string& key);

// "" when adapter settings ("key=value|key=value") hand the agent program
// nothing but allowed words: every "exec" value passes AgentExecError and
// every "model" value SplicedWordError. Every door that stages or starts a
// worker passes through here.
std::string AgentSettingsError(const std::string& settings);
