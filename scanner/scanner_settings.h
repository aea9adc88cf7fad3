// The scanner's settings, "key = value" lines of the main configuration
// file (MainConfigPath()); keys compare without letter case, values are
// trimmed (an empty one keeps the default), lines starting with "#" or ";" are comments, the last line of a
// key wins. Read afresh for every piece of work, so an edit counts at the
// next scan. A missing file gives the defaults.
#pragma once

#include <string>

// The host of the default signature feed: "scan.feedhost".
inline constexpr const char* kDefaultFeedHost = "bazaar.abuse.ch";
// How long a signature scan may run before it stops and reports what it
// covered: "scan.sigseconds". Long enough for a home folder, short enough
// that no scan holds the scanner (and the feed refresh) for good.
inline constexpr int kDefaultSigScanSeconds = 1800;

struct ScannerSettings {
  std::string feedHost = kDefaultFeedHost;  // "scan.feedhost"
  std::string feedCaFile;   // "scan.feedcafile": trusted instead of the system's certificates
  std::string clamDatabase;  // "scan.clamdatabase": handed to clamscan as -d
  std::string nmapTarget;    // "scan.nmaptarget": one IPv4 host (an address or a /32) in place of the local /24
  int sigSeconds = kDefaultSigScanSeconds;  // "scan.sigseconds": a whole number of seconds, at least 1
};

ScannerSettings LoadScannerSettings();
