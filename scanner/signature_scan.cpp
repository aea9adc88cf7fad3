#include "scanner/signature_scan.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "chat/direct_messages.h"
#include "chat/presence.h"
#include "platform/cores.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/safe_open.h"
#include "scanner/ordered_hasher.h"
#include "scanner/scan_targets.h"
#include "scanner/scan_work.h"
#include "scanner/scanner_dm.h"
#include "scanner/security_report.h"
#include "scanner/signature_db.h"
#include "support/live_state.h"

namespace {

constexpr const char* kScanTag = "[sigscan] ";
constexpr const char* kLabel = "defender";
constexpr const char* kScanDash = " \xe2\x80\x94 ";
constexpr int kMaxHashThreads = 8;
// Entries between the walk and the report: enough to keep every hashing
// thread busy, few enough that a stop or the cap wastes little.
constexpr std::size_t kWindow = 512;

struct Folder {
  std::string path;
  std::string rel;  // below the root, "/" between names; "" for the root
  std::uint64_t device = 0;
};

std::string Join(const std::string& folder, const std::string& name) {
  return folder.size() > 0 && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A path as it is shown on one line: a control byte in a name (a line break
// above all) could make a file's name read as report lines of its own, so
// each one shows as \xNN.
std::string ShownPath(const std::string& path) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

// The narration of one scan: each report goes to the chat, the scan events
// and the overseer as the algorithm says, and the report file collects the
// lines worth keeping.
class Narrator {
 public:
  explicit Narrator(std::string overseer) : overseer_(std::move(overseer)) {}
  void Post(const std::string& text) { PostSystemMessage(text); }
  void Broadcast(const std::string& text) { BroadcastScanLine(kLabel, text); }
  void Tell(const std::string& text) { ScannerDm(overseer_, text); }
  void Keep(const std::string& text) { report_ += text + "\n"; }
  void WriteReport() { WriteSecurityReport(report_); }
  bool HasOverseer() const { return !overseer_.empty(); }
  const std::string& overseer() const { return overseer_; }

 private:
  std::string overseer_;
  std::string report_;
};

struct Counts {
  int hashed = 0;
  int matches = 0;
  int unreadable = 0;
  bool capped = false;
  bool stopped = false;
  bool cancelled = false;
  bool outOfTime = false;
  std::vector<std::string> matchList;  // "path  digest", in walk order
  // LiveEntryNote of each file or folder on which a pseudo file system is
  // mounted, in walk order: never hashed nor entered (a file counts as
  // skipped).
  std::vector<std::string> liveSkipped;
};

std::string BudgetText(std::chrono::milliseconds budget) {
  const auto count = budget.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + "-second" : std::to_string(count) + "-millisecond";
}

// Reports one entry in walk order; false once the walk must end (the cap
// was reached with another file ahead, or the resident is ending).
bool Report(const OrderedHasher::Result& entry, const SignatureScanLimits& limits,
            std::chrono::steady_clock::time_point deadline, Narrator& narrator, Counts& counts) {
  if (ScannerStopping()) {
    counts.stopped = true;
    return false;
  }
  if (ScanEndWanted.load()) {
    counts.cancelled = true;
    return false;
  }
  if (std::chrono::steady_clock::now() >= deadline) {
    counts.outOfTime = true;
    return false;
  }
  if (counts.hashed >= limits.fileCap) {
    counts.capped = true;
    return false;
  }
  if (!entry.hashed) {
    ++counts.unreadable;
    return true;
  }
  ++counts.hashed;
  if (SignatureDbHolds(entry.digest)) {
    ++counts.matches;
    const std::string hex = DigestHex(entry.digest);
    const std::string path = ShownPath(entry.path);
    const std::string line = "!!! MALWARE MATCH  " + path + "  sha256=" + hex;
    counts.matchList.push_back(path + "  " + hex);
    narrator.Broadcast(line);
    narrator.Post(kScanTag + line);
    narrator.Tell(line);
    narrator.Keep(line);
  } else if (counts.hashed % kSignatureScanProgressStep == 0) {
    narrator.Broadcast("... clean so far" + std::string(kScanDash) + std::to_string(counts.hashed) + " files hashed");
  }
  return true;
}

// Walks the tree; false (with the reason) when the root itself cannot be
// listed.
bool Walk(const std::string& root, const SignatureScanLimits& limits, Narrator& narrator, Counts& counts,
          std::string& rootError) {
  int threads = limits.hashThreads;
  if (threads <= 0) threads = std::clamp(static_cast<int>(platform::UsableCores()), 1, kMaxHashThreads);
  const auto deadline = std::chrono::steady_clock::now() + limits.timeBudget;
  OrderedHasher hasher(threads, deadline, &ScanEndWanted);
  bool walking = true;
  // Takes back what is done; waits for the front while the window is full,
  // or for everything at the end.
  auto drain = [&](bool all) {
    OrderedHasher::Result entry;
    while (walking && hasher.size() > 0) {
      if (!hasher.TakeFront(entry, all || hasher.size() >= kWindow)) return;
      walking = Report(entry, limits, deadline, narrator, counts);
    }
  };

  // One read of the mount table for the walk: the pseudo file systems
  // mounted below the root, files bound from /proc among them.
  const LiveEntries live(root);
  std::vector<Folder> stack{{root, std::string(), platform::Stat(root).device}};
  bool first = true;
  std::vector<platform::DirEntry> entries;
  while (walking && !stack.empty()) {
    const Folder folder = std::move(stack.back());
    stack.pop_back();
    entries.clear();
    const platform::Status listed = platform::ListDirectory(folder.path, entries);
    if (first && !listed.ok() && entries.empty()) {
      rootError = platform::NetErrorText(listed.error);
      return false;
    }
    first = false;
    std::sort(entries.begin(), entries.end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
    std::vector<Folder> subfolders;
    for (const platform::DirEntry& entry : entries) {
      std::string path = Join(folder.path, entry.name);
      // Named below the root only where something is mounted below it.
      std::string rel;
      if (!live.empty()) rel = folder.rel.empty() ? entry.name : folder.rel + "/" + entry.name;
      if (const std::string_view type = live.TypeAt(rel); !type.empty()) {
        counts.liveSkipped.push_back(LiveEntryNote(ShownPath(path), type));
        if (entry.kind != platform::FileKind::Dir) hasher.Add(std::move(path), false);
      } else {
        switch (entry.kind) {
          case platform::FileKind::File:
            hasher.Add(std::move(path), true);
            break;
          case platform::FileKind::Dir: {
            // A mount point is never entered, like a link to a folder.
            const std::uint64_t device = platform::Lstat(path).device;
            if (device == folder.device && SystemFolderOfName(path).empty()) {
              subfolders.push_back({std::move(path), std::move(rel), device});
            }
            break;
          }
          case platform::FileKind::Link:
            if (platform::KindFollowing(path) != platform::RootedKind::Dir) hasher.Add(std::move(path), false);
            break;
          default:  // a FIFO, socket or device
            hasher.Add(std::move(path), false);
            break;
        }
      }
      drain(false);
      if (!walking) break;
    }
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack.push_back(std::move(*it));
  }
  drain(true);
  return true;
}

}  // namespace

bool Sha256File(const std::string& path, std::string& digest) {
  FileHasher hasher;
  Digest bytes{};
  if (!hasher.Hash(path, bytes)) return false;
  digest = DigestHex(bytes);
  return true;
}

void RunSignatureScan(const std::string& root, const std::string& overseer, const SignatureScanLimits& limits) {
  Narrator narrator(overseer);
  const std::uint64_t signatures = SignatureCount();
  if (signatures == 0) {
    const std::string line = std::string(kScanTag) + "no signatures loaded" + kScanDash +
                             "run 'update signatures' first (fetches the known-malware hash DB)";
    narrator.Post(line);
    narrator.Tell(line);
    narrator.Broadcast(line);
    narrator.Keep(line);
    narrator.WriteReport();
    return;
  }
  std::string start = std::string(kScanTag) + "scanning " + ShownPath(root) + " against " + std::to_string(signatures) +
                      " known-malware signatures";
  if (narrator.HasOverseer()) start += "  (overseer: " + overseer + ")";
  narrator.Post(start);
  narrator.Tell("you are overseeing the signature scan" + std::string(kScanDash) + start);
  narrator.Broadcast(">>> " + start);
  narrator.Keep(start);

  Counts counts;
  std::string rootError;
  std::string summary;
  const std::string live = LiveStateOf(root).Where();
  if (!live.empty()) {
    rootError = "system folder";
    summary = std::string(kScanTag) + "ERROR: a signature scan never enters " + live + " (asked: " + ShownPath(root) +
              "); nothing was scanned";
  } else if (!Walk(root, limits, narrator, counts, rootError)) {
    summary = std::string(kScanTag) + "FAILED" + kScanDash + "could not list " + ShownPath(root) + " (" + rootError +
              "); nothing was scanned";
  } else {
    summary = std::string(kScanTag) + "complete" + kScanDash + std::to_string(counts.hashed) + " files hashed, " +
              std::to_string(counts.matches) + " match(es), " + std::to_string(counts.unreadable) +
              " unreadable/skipped";
    if (counts.capped)
      summary += " (stopped at " + std::to_string(limits.fileCap) + "-file cap" + kScanDash + "narrow the root to finish)";
    if (counts.stopped) summary += " (stopped: the resident is shutting down)";
    if (counts.cancelled) summary += " (cancelled" + std::string(kScanDash) + "only the files counted here were covered)";
    if (counts.outOfTime)
      summary += " (stopped at the " + BudgetText(limits.timeBudget) + " time budget" +
                 kScanDash + "only the files counted here were covered; raise scan.sigseconds or narrow the root)";
  }
  narrator.Broadcast("<<< " + summary);
  narrator.Post(summary);
  std::string told = summary;
  if (!counts.matchList.empty()) {
    told += "\nMatches:";
    for (const std::string& match : counts.matchList) told += "\n  " + match;
  } else if (rootError.empty()) {
    told += "\nNo known-malware signatures matched under this root.";
  }
  for (const std::string& note : counts.liveSkipped) told += "\nskipped " + note;
  narrator.Tell(told);
  narrator.Keep(told);
  narrator.WriteReport();
}

void SignatureScanThread(const std::string& root, const std::string& overseer) {
  ScanBusyRelease release;
  SignatureScanLimits limits;
  limits.timeBudget = std::chrono::seconds(LoadScannerSettings().sigSeconds);
  RunSignatureScan(root, overseer, limits);
}
