#include "workerengine/rom.h"

#include <fstream>

#include "bots/factory_settings.h"
#include "platform/safe_open.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

std::string ReadRomDirSetting(const std::string& settingsPath, const std::string& key, const std::string& fallback) {
  std::string result = fallback;
  std::ifstream file(settingsPath);
  std::string line;
  while (std::getline(file, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const size_t equals = line.find('=');
    if (equals != std::string::npos && line.compare(0, equals, key) == 0 && equals == key.size())
      result = line.substr(equals + 1);
  }
  return result;
}

std::string RomFolder() {
  const std::string root = WorkspaceRoot();
  const std::string folder = ReadRomDirSetting(WorkspaceConfigPath(), "marrownode.rom.dir", ".Marrowin/rom");
  if (!folder.empty() && folder.front() == '/') return folder;
  return folder.empty() ? root : root + "/" + folder;
}

std::map<std::string, std::string> ParseRomConfiguration(const std::string& folder) {
  std::map<std::string, std::string> config;
  std::ifstream file(folder + "/_configuration.md");
  std::string line;
  while (std::getline(file, line)) {
    line = Trim(line);
    const size_t equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string::npos) continue;
    config[Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
  }
  return config;
}

std::string RomConfigValue(const std::map<std::string, std::string>& config, const std::string& key) {
  auto found = config.find(key);
  return found == config.end() ? std::string() : found->second;
}

void LoadRomText(const std::string& loaderFolder, const std::string& name, std::string& rom) {
  const std::string file = Trim(name);
  if (file.empty() || !IsSafeRelativePath(file)) return;
  std::string bytes;
  if (platform::ReadRegularUnder(loaderFolder, file, bytes) != platform::RegularRead::Ok || bytes.empty()) return;
  if (!rom.empty()) rom += "\n\n";
  rom += bytes;
}

std::string AssembleRom(const std::string& folder, unsigned rank, unsigned hemisphere) {
  const auto config = ParseRomConfiguration(folder);
  std::string prefix = "r";
  prefix += std::to_string(rank);
  prefix += hemisphere == 0 ? ".left" : ".right";
  const std::string list = RomConfigValue(config, prefix + ".bootloadout");
  std::string loader = RomConfigValue(config, prefix + ".bootloaders");
  if (loader.empty()) loader = RomConfigValue(config, "bootloaders.default");
  if (loader.empty()) loader = folder;
  // A relative loader folder is a folder of the ROM folder.
  else if (loader.front() != '/') loader = folder + "/" + loader;
  std::string rom;
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    LoadRomText(loader, list.substr(start, comma == std::string::npos ? std::string::npos : comma - start), rom);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return rom;
}

std::string LoadRom(unsigned rank, unsigned hemisphere) {
  static std::map<std::string, std::string>* cache = new std::map<std::string, std::string>;
  std::string key = std::to_string(rank);
  key += hemisphere == 0 ? ".left" : ".right";
  auto found = cache->find(key);
  if (found != cache->end()) return found->second;
  return cache->emplace(key, AssembleRom(RomFolder(), rank, hemisphere)).first->second;
}
