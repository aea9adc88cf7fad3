#include "fscommands/enrolment.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "fscommands/arguments.h"
#include "fscommands/policy_grammar.h"
#include "interpreter/console.h"
#include "support/disk_io.h"
#include "support/duty_report_marker.h"
#include "support/main_settings.h"
#include "support/environment.h"
#include "support/live_state.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "vcstore/enrolment_lists.h"
#include "vcstore/history.h"
#include "vcstore/loader.h"
#include "vcstore/mirror.h"
#include "vcstore/policy.h"
#include "vcstore/store.h"
#include "vcstore/watcher.h"

namespace {

constexpr std::uint64_t kGiB = 1073741824ull;
// Free memory that must stay after a versioned tree is held in RAM, and the
// headroom below which the enrolment still goes ahead with a note.
constexpr std::uint64_t kRamFloor = 4 * kGiB;
constexpr std::uint64_t kRamComfort = 16 * kGiB;
constexpr std::size_t kExtensionsListed = 12;
constexpr std::size_t kExcludedNamesListed = 50;

const char* const kFlagsHelp =
    "  flags: scope=all|edited  ext=none|only:<.e,..>|allbut:<.e,..>  watch=on|off  mode=cachewt  (bare "
    "only/allbut = the built-in default set; mode=cachewt = cache write-through no-version \xe2\x80\x94 enroll a "
    "whole drive, files cache on access, nothing versions)";

// The trailing words of a directory text that are policy flags.
const char* const kTrailingFlagPrefixes[] = {"scope=",   "ext=",     "exts=",       "extensions=", "watch=", "oob=",
                                             "max=",     "maxsize=", "maxbytes=",   "maxreposize=", "mode=", "cache="};

std::mutex gMemoryReadingMutex;
std::function<std::uint64_t()> gMemoryReading;  // guarded by gMemoryReadingMutex; empty = the machine's

std::uint64_t FreeMemory() {
  std::function<std::uint64_t()> reading;
  {
    std::lock_guard<std::mutex> hold(gMemoryReadingMutex);
    reading = gMemoryReading;
  }
  return reading ? reading() : AvailablePhysicalMemory();
}

bool StartsWithFlagKey(const std::string& lowerWord) {
  for (const char* prefix : kTrailingFlagPrefixes) {
    if (HasPrefix(lowerWord, prefix)) return true;
  }
  return false;
}

// Moves trailing flag words of the directory text to the front of the flags
// text, so a directory name with blanks stays whole.
void SplitTrailingFlags(std::string& directory, std::string& flags) {
  directory = Trim(directory);
  flags = Trim(flags);
  for (;;) {
    const size_t blank = directory.find_last_of(" \t");
    if (blank == std::string::npos) return;
    const std::string word = directory.substr(blank + 1);
    if (!StartsWithFlagKey(ToLowerCopy(word))) return;
    flags = Trim(flags.empty() ? word : word + " " + flags);
    directory = Trim(directory.substr(0, blank));
  }
}

// A fresh policy with the configured default maximum: every good
// "vc.maxreposize" line of the main configuration file, the last one winning.
VcPolicy DefaultEnrolmentPolicy() {
  VcPolicy policy;
  for (const auto& [key, value] : MainSettings()) {
    if (key != "vc.maxreposize") continue;
    VcPolicy candidate = policy;
    std::string error;
    if (ParsePolicy("max=" + ToLowerCopy(value), candidate, error)) policy = candidate;
  }
  return policy;
}

std::uint64_t TreeBytes(const std::string& root) {
  std::vector<std::string> files;
  WalkVisibleFiles(root, "", files);
  std::uint64_t total = 0;
  for (const std::string& rel : files) total += FileSize(JoinPath(root, rel));
  return total;
}

// Cache mode watches nothing, has no size limit and, unless the flags name
// an extension rule, admits every file.
void ApplyCacheModeRules(VcPolicy& policy, const std::string& flags) {
  policy.watch = false;
  policy.maxRepoBytes = 0;
  const std::string lower = ToLowerCopy(flags);
  const bool namesExtensions = lower.find("ext=") != std::string::npos || lower.find("exts=") != std::string::npos ||
                               lower.find("extensions=") != std::string::npos;
  if (!namesExtensions) {
    policy.extMode = 0;
    policy.exts.clear();
  }
}

VcStore* FindEnrolled(Console& console, const std::string& directory) {
  for (const ConsoleOwned<VcStore>& store : console.enrolledStores) {
    if (PathEqualsNoCase(store->GetDiskRoot(), directory)) return store.get();
  }
  return nullptr;
}

std::string AuthorOf(VcStore& store) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  return store.author;
}

std::string ListedLine(bool saved) {
  return saved ? "\n  listed in: " + DataVcDirsConfigPath() +
                     " \xe2\x80\x94 every spawn re-enrolls this list automatically"
               : "\n  WARNING: could not update " + DataVcDirsConfigPath();
}

std::string BotAccessLines(const std::string& directory) {
  return "\n  bot access: run  Marrowin EnrollVersionControl " + directory +
         "  to make this the ACTIVE store\n    (idempotent \xe2\x80\x94 re-running just retargets); then fs:read / "
         "fs:write auto-version,\n    fsvctl:log/diff/revert/open reach the history, fsstat:paths lists the store";
}

std::string ModeName(bool cached) { return cached ? "cache-based VC (mode=cachewt)" : "versioned VC (mode=vc)"; }

// A second enrolment of an enrolled directory: it is active again, and with
// flags its policy changes in place (never its mode).
std::string Reenrol(VcStore& store, const std::string& directory, const std::string& flags) {
  if (flags.empty()) return "OK: " + directory + " is already enrolled \xe2\x80\x94 now the active directory";
  VcPolicy policy;
  {
    std::lock_guard<std::recursive_mutex> hold(store.lock);
    policy = store.policy;
  }
  const bool wasCached = policy.cachewt;
  std::string error;
  if (!ParsePolicy(flags, policy, error)) return "ERROR: bad policy: " + error + "\n" + kFlagsHelp;
  if (policy.cachewt != wasCached) {
    return "ERROR: " + directory + " is already enrolled as " + ModeName(wasCached) +
           ".\n  A directory uses one mode at a time and modes are not switched in place.\n  To change it: UNENROLL "
           "this directory (VC panel -> remove, or the unenroll\n  verb), then re-enroll with mode=" +
           (policy.cachewt ? "cachewt" : "vc") +
           ".\n  (Tip: use different directories for cache-based vs versioned VC.)";
  }
  if (policy.cachewt) ApplyCacheModeRules(policy, flags);
  store.SetPolicy(policy);
  if (policy.watch) StartWatcher(store);
  const std::uint64_t stranded = store.ReconcileStrandedLocks();
  const bool saved = SaveEnrolledDirs(directory, FormatPolicy(policy));
  std::string reply = "OK: " + directory + " re-enrolled \xe2\x80\x94 policy now [" + FormatPolicy(policy) +
                      "]; active directory";
  if (stranded > 0) {
    reply += "\n  " + std::to_string(stranded) + " file(s) left VC under the new rules (mirror history kept)";
  }
  // The new policy holds for this process either way; say when the next
  // start would not see it.
  if (!saved) reply += ListedLine(false);
  return reply;
}

std::string ExcludedLines(const IngestReport& ingest) {
  if (ingest.filesExcluded == 0) return "\n  NOT source controlled: nothing \xe2\x80\x94 every walked file was admitted";
  std::string out = "\n  NOT source controlled: " + std::to_string(ingest.filesExcluded) + " file(s), " +
                    FormatByteSize(ingest.excludedBytes) + " \xe2\x80\x94 excluded by the ext policy:";
  for (std::size_t i = 0; i < ingest.excludedByExtension.size() && i < kExtensionsListed; ++i) {
    out += i == 0 ? " " : ", ";
    out += ingest.excludedByExtension[i].first + " x" + std::to_string(ingest.excludedByExtension[i].second);
  }
  if (ingest.excludedByExtension.size() > kExtensionsListed) out += " \xe2\x80\xa6";
  std::size_t listed = 0;
  for (; listed < ingest.excludedPaths.size() && listed < kExcludedNamesListed; ++listed) {
    out += "\n    - " + ingest.excludedPaths[listed];
  }
  if (ingest.filesExcluded > listed) {
    out += "\n    \xe2\x80\xa6 +" + std::to_string(ingest.filesExcluded - listed) +
           " more (re-enroll with ext= flags \xe2\x80\x94 the \xe2\x9a\x99 rules \xe2\x80\x94 to include them)";
  }
  return out;
}

// One line per file or folder the load skipped as the machine's live state
// (a pseudo file system mounted there): never taken, so the answer says so.
std::string SkippedLiveLines(const IngestReport& ingest) {
  std::string out;
  std::size_t listed = 0;
  for (; listed < ingest.liveSkipped.size() && listed < kExcludedNamesListed; ++listed) {
    out += "\n  skipped " + ingest.liveSkipped[listed];
  }
  if (ingest.liveSkipped.size() > listed) {
    out += "\n  skipped \xe2\x80\xa6 +" + std::to_string(ingest.liveSkipped.size() - listed) +
           " more on which a pseudo file system is mounted";
  }
  return out;
}

// The working bytes of the root's report-for-duty CLAUDE.md when the store
// holds one (its first line is the resident's marker), else null. Caller
// holds store.lock.
const SharedBytes* DutyReportBytes(const VcStore& store) {
  const mrw::File* found = mrw::AsFile(store.pathIndex.Find("CLAUDE.md"));
  if (found == nullptr) return nullptr;
  const SharedBytes& bytes = found->workingBytes;
  const std::string_view first = bytes.view().substr(0, bytes.view().find('\n'));
  return first.find(kDutyReportMarker) == std::string_view::npos ? nullptr : &bytes;
}

std::string VersionedReport(VcStore& store, const std::string& directory, const std::string& memoryNote,
                            bool saved) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  const IngestReport& ingest = store.ingest;
  // Every recorded version, the current one included; the rest is history.
  const std::uint64_t total = ingest.historyBytes;
  const std::uint64_t history = total > ingest.currentBytes ? total - ingest.currentBytes : 0;
  // The report for duty the resident wrote there is versioned like any
  // file, but it is not one of the user's: the headline counts theirs.
  const SharedBytes* generated = DutyReportBytes(store);
  const std::uint64_t userFiles = ingest.filesIngested - (generated != nullptr && ingest.filesIngested > 0 ? 1 : 0);
  const std::uint64_t userBytes =
      ingest.currentBytes - (generated != nullptr ? std::min<std::uint64_t>(generated->size(), ingest.currentBytes) : 0);
  std::string out = "OK: enrolled " + directory + " \xe2\x80\x94 " + std::to_string(userFiles) +
                    " file(s) ingested (" + FormatByteSize(userBytes) + "), " +
                    (!store.policy.watch   ? std::string("NOT watching (watch=off)")
                     : store.running.load() ? std::string("watching for changes")
                                            : "NOT watching (" + store.lastError + ")");
  out += "\n  policy: [" + FormatPolicy(store.policy) + "]";
  out += "\n  versioned data: " + FormatByteSize(total) + " (current " + FormatByteSize(ingest.currentBytes) +
         " + history " + FormatByteSize(history) + ")";
  if (generated != nullptr) out += "\n  also versioned: CLAUDE.md, the report for duty this resident wrote (not counted)";
  out += memoryNote;
  out += ExcludedLines(ingest);
  out += SkippedLiveLines(ingest);
  out += "\n  data kept at: " + MirrorBase(store) +
         "\n    (mirror copy + .oldversions chains + tombstones; the working tree stays clean\n     \xe2\x80\x94 "
         "history survives anything that happens to it, and reloads whole across spawns)";
  out += ListedLine(saved);
  out += BotAccessLines(directory);
  return out;
}

std::string CachedReport(const VcPolicy& policy, const std::string& directory, bool saved) {
  return "OK: cache write-through (no version) enrolled " + directory +
         "\n  nothing ingested \xe2\x80\x94 a file joins the RAM cache the moment its contents are\n  looked at or used "
         "through an approved verb; writes go straight to the real file\n  RAM watermarks: when free RAM drops under "
         "8GB, the oldest-recency cache entries\n  are dumped until 10GB is free again (version-controlled stores are "
         "NEVER evicted)\n  tracked separately from version control: no mirror, no chains, no watcher\n  policy: [" +
         FormatPolicy(policy) + "]" + ListedLine(saved) + BotAccessLines(directory);
}

// The size and memory rules of a versioned enrolment: "" to go ahead (with
// `memoryNote` set when the headroom is tight), else the refusal.
std::string SizeRefusal(const VcPolicy& policy, const std::string& directory, std::string& memoryNote) {
  std::unique_ptr<std::uint64_t> walked;
  auto treeBytes = [&]() {
    if (!walked) walked = std::make_unique<std::uint64_t>(TreeBytes(directory));
    return *walked;
  };
  if (policy.maxRepoBytes != 0 && treeBytes() > policy.maxRepoBytes) {
    return "ERROR: " + directory + " is " + FormatMegabytes(treeBytes()) + " \xe2\x80\x94 over the max repo size " +
           FormatMegabytes(policy.maxRepoBytes) + ".\n  Raise it for this repo:  Marrowin EnrollVersionControl " +
           directory + " max=<size>   (e.g. max=1gb, max=0 = unlimited)\n  Or change the default:   set "
           "vc.maxreposize in .Marrowin/config/Marrowin.cfg";
  }
  if (policy.cachewt) return std::string();
  const std::uint64_t free = FreeMemory();
  if (free == 0) return std::string();
  const std::uint64_t tree = treeBytes();
  if (free < tree + kRamFloor) {
    return "ERROR: enrolling " + directory + " in cached (RAM) VC needs ~" + FormatGigabytes(tree) +
           " of RAM but only " + FormatGigabytes(free) +
           " is free \xe2\x80\x94 the tree must be at least 4 GB\n  smaller than your free RAM. Free up memory, or "
           "enroll it as the non-cached\n  fallback (caches on access, writes through to disk, evicts under "
           "pressure):\n    Marrowin EnrollVersionControl " +
           directory + " mode=cachewt";
  }
  if (free < tree + kRamComfort) {
    memoryNote = "\n  note: this leaves ~" + FormatGigabytes(free - tree) +
                 " of RAM headroom \xe2\x80\x94 the configuration is a little tight.\n        Consider installing more "
                 "RAM, or enroll this directory as the\n        non-cached fallback instead:\n          Marrowin "
                 "EnrollVersionControl " +
                 directory + " mode=cachewt";
  }
  return std::string();
}

}  // namespace

std::string EnrollVersionControl(Console& console, const std::string& directoryText, const std::string& flagsText) {
  std::string typed = directoryText;
  std::string flags = flagsText;
  SplitTrailingFlags(typed, flags);

  VcPolicy policy = DefaultEnrolmentPolicy();
  std::string error;
  if (!flags.empty() && !ParsePolicy(flags, policy, error)) {
    return "ERROR: bad policy: " + error + "\n" + kFlagsHelp;
  }
  const std::string directory = ResolveAbsolutePath(typed);
  if (directory.empty()) return std::string("ERROR: usage  Marrowin EnrollVersionControl <directory> [flags]\n") + kFlagsHelp;
  // The enrolled-directories file is one line per directory with " :: "
  // before the policy: such a name (also one ending in " ::", which the
  // separator would complete) could not be read back as it was written.
  if ((directory + " ").find(" :: ") != std::string::npos || HoldsControlByte(directory)) {
    return "ERROR: cannot enroll '" + EscapeLogField(directory) +
           "': a directory whose name holds \" :: \" or a control character cannot be listed in " +
           DataVcDirsConfigPath();
  }
  if (!IsDirectory(directory)) return "ERROR: no such directory: " + directory;
  // A store root is a folder of files: never the kernel's live state, whose
  // trees are endless and hold other processes' environments, nor a device
  // folder that a later write outside every project would land in.
  if (const LiveState live = LiveStateOf(directory); live.live()) {
    return "ERROR: " + directory + " " + live.Why() + "; nothing enrolled";
  }
  if (policy.cachewt) ApplyCacheModeRules(policy, flags);
  // A folder that holds the data root would put the tool's own state (the
  // shutdown token, the mirror, other stores' history) in reach of the file
  // verbs, just as the data root itself would.
  if (IsInsideDataRoot(directory) || HoldsDataRoot(directory)) {
    return "ERROR: refusing to enroll the tool's own .Marrowin home";
  }

  if (VcStore* enrolled = FindEnrolled(console, directory)) {
    console.activeStore = enrolled;
    return Reenrol(*enrolled, directory, flags);
  }

  std::string memoryNote;
  const std::string refusal = SizeRefusal(policy, directory, memoryNote);
  if (!refusal.empty()) return refusal;

  std::unique_ptr<VcStore> made = CreateVcStore(directory, policy, AuthorOf(*ActiveStore(console)));
  if (!made) return "ERROR: ingest failed";
  VcStore* store = made.get();
  console.enrolledStores.push_back(MakeConsoleOwned(made.release()));
  console.activeStore = store;
  RecordAfterLoad(*store);

  const bool saved = SaveEnrolledDirs(directory, FormatPolicy(policy));
  if (policy.cachewt) return CachedReport(policy, directory, saved);
  std::string reply = VersionedReport(*store, directory, memoryNote, saved);
  if (store->watchMode.load() == WatchMode::TimedPasses) {
    reply += "\n  WARNING: change notifications are not available (inotify instance or watch limit reached)"
             " \xe2\x80\x94 outside edits are found by timed passes about once a second";
  }
  return reply;
}

std::string EnrollWords(Console& console, const std::string&, const std::string& args) {
  return EnrollVersionControl(console, args, std::string());
}

bool IsInsideDataRoot(const std::string& path) {
  const std::string root = StripTrailingSeparators(CanonicalPathKey(DataRoot()));
  const std::string candidate = StripTrailingSeparators(CanonicalPathKey(path));
  return PathEqualsNoCase(candidate, root) || IsUnderRoot(candidate, root);
}

bool HoldsDataRoot(const std::string& path) {
  const std::string root = StripTrailingSeparators(CanonicalPathKey(DataRoot()));
  const std::string candidate = StripTrailingSeparators(CanonicalPathKey(path));
  return candidate.empty() || candidate == "/" || IsUnderRoot(root, candidate);
}

void SetEnrolmentMemoryReading(std::function<std::uint64_t()> reading) {
  std::lock_guard<std::mutex> hold(gMemoryReadingMutex);
  gMemoryReading = std::move(reading);
}

std::string FormatByteSize(std::uint64_t bytes) {
  char text[48];
  if (bytes >= kGiB) {
    std::snprintf(text, sizeof text, "%.1fGB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  } else if (bytes >= 1048576ull) {
    std::snprintf(text, sizeof text, "%.1fMB", static_cast<double>(bytes) / 1048576.0);
  } else if (bytes >= 1024ull) {
    std::snprintf(text, sizeof text, "%.1fKB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%lluB", static_cast<unsigned long long>(bytes));
  }
  return text;
}

std::string FormatGigabytes(std::uint64_t bytes) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  return text;
}
