#include "scanner/scanner_settings.h"

#include "support/main_settings.h"

namespace {

constexpr int kSecondsInADay = 86400;

}  // namespace

ScannerSettings LoadScannerSettings() {
  ScannerSettings settings;
  for (const auto& [key, value] : MainSettings()) {
    if (value.empty()) continue;  // an empty value keeps the default
    if (key == "scan.feedhost") settings.feedHost = value;
    if (key == "scan.feedcafile") settings.feedCaFile = value;
    if (key == "scan.clamdatabase") settings.clamDatabase = value;
    if (key == "scan.nmaptarget") settings.nmapTarget = value;
    // A whole number of seconds from 1 to a day; anything else keeps the default.
    if (key == "scan.sigseconds") ReadWholeSetting(value, 1, kSecondsInADay, settings.sigSeconds);
  }
  return settings;
}
