#include "support/main_settings.h"

#include <charconv>

#include "support/disk_io.h"
#include "support/roots.h"
#include "support/text.h"

std::vector<std::pair<std::string, std::string>> MainSettings() {
  std::vector<std::pair<std::string, std::string>> settings;
  for (const std::string& line : ReadLineList(MainConfigPath())) {
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    settings.emplace_back(ToLowerCopy(Trim(line.substr(0, equals))), Trim(line.substr(equals + 1)));
  }
  return settings;
}

bool ReadWholeSetting(const std::string& value, int least, int most, int& number) {
  int read = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), read);
  if (error != std::errc() || end != value.data() + value.size() || read < least || read > most) return false;
  number = read;
  return true;
}
