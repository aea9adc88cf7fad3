// Factory settings: which adapter the crew routes launch for a crew's seats
// and the launch spec each seat's worker gets, from "key=value" lines of
// the workspace file <workspace>/.Marrowin/Marrowin.cfg (not the data
// root's config/Marrowin.cfg). The file is read afresh on every lookup, so
// an edit counts at the next spawn. Nothing fails: a missing file is an
// empty one and every lookup falls back to its default. No lock.
#pragma once

#include <string>

// <workspace>/.Marrowin/Marrowin.cfg
std::string WorkspaceConfigPath();

// The last non-empty value of the key (key: the text before the first "=",
// compared exactly; neither side trimmed further); empty when none.
std::string ReadMainConfigValue(const std::string& key);

// "factory.adapter", else "claude_code".
std::string DefaultFactoryAdapter();
// "factory.adapter.<crew>", else DefaultFactoryAdapter().
std::string FactoryAdapterFor(const std::string& crew);
// "factory.model.<crew>.<role>", else ResolveModelClass(role).
std::string FactoryModelFor(const std::string& crew, const std::string& role);
// "factory.model.<word>", else the word.
std::string ResolveModelClass(const std::string& word);

// The launch spec of a seat: "exec=--model <model>" for the adapters
// claude_code and console_anthropic (compared lower-cased), else
// "model=<model>"; then "|base_url=<address>" when the seat or the crew has
// one. adapterOut (when given) receives the adapter as written.
std::string ResolveBotFactory(const std::string& crew, const std::string& role, const std::string& seat,
                              std::string* adapterOut = nullptr);
