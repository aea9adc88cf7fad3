// The scanner's settings, "key = value" lines of the main configuration
// file (MainConfigPath()); keys compare without letter case, values are
// trimmed (an empty one keeps the default), lines starting with "#" or ";" are comments, the last line of a
// key wins. Read afresh for every piece of work, so an edit counts at the
// next scan. A missing file gives the defaults.
#pragma once

#include <string>

// The host of the default signature feed: "scan.feedhost".
inline constexpr const char* kDefaultFeedHost = "bazaar.abuse.ch";

struct ScannerSettings {
  std::string feedHost = kDefaultFeedHost;  // "scan.feedhost"
  std::string feedCaFile;   // "scan.feedcafile": trusted instead of the system's certificates
  std::string clamDatabase;  // "scan.clamdatabase": handed to clamscan as -d
  std::string nmapTarget;    // "scan.nmaptarget": an IPv4 address or prefix in place of the local /24
};

ScannerSettings LoadScannerSettings();
