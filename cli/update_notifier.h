// Once a day at most, a starting resident asks the version endpoint whether
// a newer version exists and says so in one line on standard error. The
// check runs on a detached thread and never delays the resident; every
// failure is silent and leaves the stamp alone, so the next start asks again.
#pragma once

#include <iosfwd>
#include <string>

// Where the check looks and what it remembers.
struct UpdateCheckSettings {
  std::string versionUrl;    // full URL of the endpoint; empty: no check
  std::string downloadPage;  // named by the notice
  std::string stampPath;     // time of the last successful check; empty: none kept
};

// The build's settings: "https://" + the update host + "/version" (no check
// when the host setting is empty), the download page, UpdateStampPath().
UpdateCheckSettings DefaultUpdateCheckSettings();

// "<data root>/update_check.txt", the data root created when missing.
std::string UpdateStampPath();

// 1, -1 or 0: parts split at ".", each the number of its digits with other
// characters skipped ("1a2" counts as 12), a missing part 0.
int CompareDottedVersions(const std::string& a, const std::string& b);

// What one check did.
enum class UpdateCheckOutcome { kSkipped, kFailed, kCurrent, kNewer };

// The check: skipped when the URL is empty or the stamp is less than a day
// old; GET the URL (user agent "Marrowin-client/1.0", time-limited,
// certificates verified); on status 200 read "version", write the notice to
// err when it is newer than this build, and write the stamp.
UpdateCheckOutcome CheckForUpdate(const UpdateCheckSettings& settings, std::ostream& err);

// CheckForUpdate with the build's settings and standard error, on a
// detached thread.
void StartUpdateCheck();
