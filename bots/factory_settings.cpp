#include "bots/factory_settings.h"

#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

std::string WorkspaceConfigPath() { return JoinPath(WorkspaceRoot(), ".Marrowin/Marrowin.cfg"); }

std::string ReadMainConfigValue(const std::string& key) {
  std::string value;
  for (const std::string& line : ReadLineList(WorkspaceConfigPath())) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos || line.compare(0, equals, key) != 0 || equals != key.size()) continue;
    // An empty value never clears an earlier one.
    if (equals + 1 < line.size()) value = line.substr(equals + 1);
  }
  return value;
}

namespace {

std::string ValueOr(const std::string& key, const std::string& fallback) {
  std::string value = ReadMainConfigValue(key);
  return value.empty() ? fallback : value;
}

}  // namespace

std::string DefaultFactoryAdapter() { return ValueOr("factory.adapter", "claude_code"); }

std::string FactoryAdapterFor(const std::string& crew) {
  std::string value = ReadMainConfigValue("factory.adapter." + crew);
  return value.empty() ? DefaultFactoryAdapter() : value;
}

std::string ResolveModelClass(const std::string& word) { return ValueOr("factory.model." + word, word); }

std::string FactoryModelFor(const std::string& crew, const std::string& role) {
  std::string value = ReadMainConfigValue("factory.model." + crew + "." + role);
  return value.empty() ? ResolveModelClass(role) : value;
}

std::string ResolveBotFactory(const std::string& crew, const std::string& role, const std::string& seat,
                              std::string* adapterOut) {
  const std::string adapter = FactoryAdapterFor(crew);
  const std::string lower = ToLowerCopy(adapter);
  const std::string model = FactoryModelFor(crew, role);
  std::string spec = (lower == "claude_code" || lower == "console_anthropic") ? "exec=--model " + model
                                                                              : "model=" + model;
  std::string base = ReadMainConfigValue("factory.baseurl." + crew + "." + seat);
  if (base.empty()) base = ReadMainConfigValue("factory.baseurl." + crew);
  if (!base.empty()) spec += "|base_url=" + base;
  if (adapterOut) *adapterOut = adapter;
  return spec;
}
