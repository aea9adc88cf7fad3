#include "scanner/scanner_settings.h"

#include <charconv>

#include "support/disk_io.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

// A whole number of seconds from 1 to a day; anything else keeps the default.
void ReadSeconds(const std::string& value, int& seconds) {
  int read = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), read);
  if (error == std::errc() && end == value.data() + value.size() && read >= 1 && read <= 86400) seconds = read;
}

}  // namespace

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
    if (key == "scan.sigseconds") ReadSeconds(value, settings.sigSeconds);
  }
  return settings;
}
