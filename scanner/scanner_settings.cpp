#include "scanner/scanner_settings.h"

#include "support/disk_io.h"
#include "support/roots.h"
#include "support/text.h"

ScannerSettings LoadScannerSettings() {
  ScannerSettings settings;
  for (const std::string& line : ReadLineList(MainConfigPath())) {
    if (line[0] == ';' || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = ToLowerCopy(Trim(line.substr(0, equals)));
    const std::string value = Trim(line.substr(equals + 1));
    if (value.empty()) continue;  // an empty value keeps the default
    if (key == "scan.feedhost") settings.feedHost = value;
    if (key == "scan.feedcafile") settings.feedCaFile = value;
    if (key == "scan.clamdatabase") settings.clamDatabase = value;
    if (key == "scan.nmaptarget") settings.nmapTarget = value;
  }
  return settings;
}
