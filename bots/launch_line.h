// Launch lines of workers as text: a spawn.cfg line split into argv without
// a shell, the bridge's configuration text with its secrets masked, and
// argv shown as one line. Pure text work, no lock, no state.
#pragma once

#include <string>
#include <vector>

// Splits at blanks and tabs; a double- or single-quoted run is one piece of
// a word (quotes removed); inside double quotes a backslash keeps the next
// " or \ as it is. No shell meaning at all: $( ), ;, | and * are text.
std::vector<std::string> SplitLaunchLine(const std::string& line);

// Whether a setting key names a secret: it holds "key", "token", "secret"
// or "pass" in any letter case.
bool IsSecretKey(const std::string& key);

// The configuration text ("k=v|k=v") with the value of every secret key
// replaced by "***"; "exec=" words that look like "--token=x" or follow a
// secret flag are masked the same way.
std::string MaskSecrets(const std::string& config);

// The first option of an "exec=" value that carries a secret ("--api-key=x",
// "--token x": an option whose name IsSecretKey), or "" when none does.
// Such an option would reach the agent program's argv, which every user of
// the machine can read in /proc, so it is refused where exec is set.
std::string SecretExecOption(const std::string& execValue);

// The reason given when SecretExecOption finds one.
std::string SecretExecRefusal(const std::string& option);

// adapter.cfg's text as /bots/file shows it: every "key=value" line of a
// secret key has the value "***", an "exec=" line its secret words masked;
// other lines stay as they are.
std::string MaskAdapterCfg(const std::string& text);

// The adapter.cfg text to store when `posted` (edited from the masked form)
// is written over `current`: a line whose value is still the masked form of
// that key's current value keeps the current value.
std::string UnmaskAdapterCfg(const std::string& posted, const std::string& current);

// argv with the values of secret words masked: "--api-key=x" and
// "token=x" keep their key, the word after "--token" becomes "***".
std::vector<std::string> MaskArgvSecrets(const std::vector<std::string>& argv);

// argv as one line for replies and records: words with blanks, quotes or
// backslashes are written between double quotes (inner " and \ escaped).
std::string ShowArgv(const std::vector<std::string>& argv);
