#include "cli/resident_start.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/data_root_follower.h"
#include "cli/engine.h"
#include "cli/resident_cgroup.h"
#include "cli/resident_client.h"
#include "cli/single_instance.h"
#include "cli/update_notifier.h"
#include "fscommands/startup_enrolment.h"
#include "platform/browser.h"
#include "platform/memory.h"
#include "platform/net.h"
#include "platform/own_children.h"
#include "platform/process.h"
#include "platform/resident_guard.h"
#include "platform/signals.h"
#include "platform/worker.h"
#include "scanner/scan_work.h"
#include "server/server.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/resident_record.h"
#include "support/roots.h"
#include "terminal/terminal_sessions.h"
#include "vcstore/data_root_claim.h"

namespace {

constexpr int kSelfProbes = 1300;
constexpr int kBrowserProbes = 300;
constexpr int kStartProbePauseMs = 100;
// How long "boot" waits for a port that another process holds: long enough
// for a resident that is just stopping to close its listener (its programs
// get 5 s each to end), short enough that a port taken for good by another
// program is answered with an error soon. The data root is claimed only
// once the port is this process's own, so meanwhile nothing is held.
constexpr int kBootBindWindowMs = 15000;
constexpr int kBootBindPauseMs = 500;
// At shut-down every terminal session is ended and its programs reaped.
constexpr int kTerminalsEndMs = 5000;
// Between the signals that end the orphans the resident adopted.
constexpr int kAdoptedEndMs = 300;
// A running scan or refresh stops at its next file or piece.
constexpr std::chrono::milliseconds kScannerEnd{5000};

// True once the port answers as the proven resident of this version (this
// process, as its record names it), probing at most `probes` times; false
// at once when the process is told to shut down (SIGINT, SIGTERM)
// meanwhile.
bool WaitForOwnHealth(std::uint32_t port, int probes) {
  for (int i = 0; i < probes; ++i) {
    if (ProbeProvenResident(static_cast<std::uint16_t>(port), nullptr, nullptr) == kProbeSameVersion) return true;
    if (platform::WaitForShutdownFor(kStartProbePauseMs)) return false;
  }
  return false;
}

// The workstation page in the browser once the server answers; only a
// graphical session gets one (never a test or a server without a screen).
void OpenUiWhenServing(std::uint32_t port) {
  if (!platform::GraphicalSessionPresent()) return;
  std::thread([port] {
    if (WaitForOwnHealth(port, kBrowserProbes)) platform::OpenInBrowser(UiAddress(port));
  }).detach();
}

void PrintResidentAddress(const char* prefix, std::uint32_t port) {
  std::printf("%s \xe2\x80\x94 http://127.0.0.1:%u/\n", prefix, port);
  std::fflush(stdout);
}

// PrintLineSink: each progress line of the start-up thread on standard
// output as it comes.
void PrintStartLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The version-control start-up thread, joined when the road ends: declared
// after the engine and before the bridge, it is joined once the bridge is
// closed and before the console it uses is destroyed.
class VersionControlThread {
 public:
  VersionControlThread() = default;
  ~VersionControlThread() {
    if (thread_.joinable()) thread_.join();
  }
  VersionControlThread(const VersionControlThread&) = delete;
  VersionControlThread& operator=(const VersionControlThread&) = delete;

  void Start(Console& console, BootLineSink sink) { thread_ = StartVersionControl(console, std::move(sink)); }

 private:
  std::thread thread_;
};

// The notice of a data root without any configuration, one line on
// standard error. There is no tray here: the notice names the command that
// writes the first configuration.
void NoteMissingConfiguration() {
  if (PathExists(JoinPath(DataRoot(), "Marrowin.cfg")) || PathExists(MainConfigPath()) ||
      PathExists(DataVcDirsConfigPath()))
    return;
  std::fprintf(stderr,
               "Marrowin: No configuration found \xe2\x80\x94 enroll a folder to set it up: mw enroll <directory>\n");
}

// Without its record no client of the data root would send this resident
// anything: such a resident does not start.
bool RecordWritten(const ResidentRecord& record) {
  if (record.Error().empty()) return true;
  std::fprintf(stderr, "Marrowin: %s \xe2\x80\x94 clients could not prove this resident; not starting\n",
               record.Error().c_str());
  return false;
}

// The port's lock could not be had at all: one line on standard error, and
// the road ends with 1.
int ReportClaimFailure(std::uint32_t port, const ResidentClaim& claim) {
  std::fprintf(stderr, "Marrowin: cannot claim port %u: %s\n", port, claim.reason.c_str());
  return 1;
}

// One writer per data root: Owner or Follower. A follower says so once on
// standard error; it loads no store until it takes over. Unclaimed: the
// root's lock cannot be had at all, said on standard error; the road ends.
DataRootRole ClaimDataRootFor(std::uint32_t port) {
  std::string failure;
  const DataRootRole role = ClaimDataRoot(static_cast<std::uint16_t>(port), failure);
  if (role == DataRootRole::Unclaimed) {
    std::fprintf(stderr, "Marrowin: cannot claim the data root %s: %s\n", DataRoot().c_str(), failure.c_str());
  } else if (role == DataRootRole::Follower) {
    std::fprintf(stderr,
                 "Marrowin: %s \xe2\x80\x94 port %u forwards its command lines there and takes over when it ends\n",
                 DataRootWriteRefusal().c_str(), port);
  }
  return role;
}

// True once the port's listeners are this process's (the server uses
// them); false when another process still holds the port at the end of the
// boot window, with the reason on standard error, or at once when the
// process is told to shut down meanwhile.
bool ReserveBootPort(std::uint32_t port) {
  int error = 0;
  for (int waited = 0;; waited += kBootBindPauseMs) {
    if (ReserveServerPort(port, &error)) return true;
    if (waited == 0)
      std::fprintf(stderr, "Marrowin: port %u is held by another process (%s); waiting up to %d s for it\n", port,
                   platform::NetErrorText(error).c_str(), kBootBindWindowMs / 1000);
    if (waited >= kBootBindWindowMs || platform::WaitForShutdownFor(kBootBindPauseMs)) break;
  }
  if (platform::ShutdownRequested()) return false;
  std::fprintf(stderr,
               "Marrowin: boot could not bind port %u (%s) \xe2\x80\x94 another program holds it; gave up after %d s "
               "without claiming the data root\n",
               port, platform::NetErrorText(error).c_str(), kBootBindWindowMs / 1000);
  return false;
}

// A stopping resident leaves no process behind, and ends the three kinds
// side by side: every shell line's group and stray (a running line then
// returns at once, and lines still queued for the interpreter start none,
// so the bridge drains quickly), every terminal with its jobs, every worker
// with its strays. Each is reaped or gone when this returns. Scanning
// programs end with the shell lines; the scanner's own work stops after.
void EndStartedPrograms() {
  std::thread shellLines(platform::EndAllProcessGroups);
  std::thread terminals([] { EndAllTerminals(kTerminalsEndMs); });
  platform::EndAllWorkers();
  shellLines.join();
  terminals.join();
  EndScanner(kScannerEnd);
  // Last: the orphans of all of the above came to this process meanwhile.
  platform::EndAdoptedChildren(kAdoptedEndMs);
}

}  // namespace

int RunBootResident(std::uint32_t port, bool openUi) {
  platform::BoundMallocArenas();
  platform::InstallShutdownSignals();
  // Claimed before the engine is built: a second boot on the port ends at
  // once instead of loading the primary store for nothing; a claim that
  // cannot be made at all is an error, never a silent end.
  const ResidentClaim claim = ClaimResidentInstance(port);
  if (claim.outcome == InstanceClaim::kHeldElsewhere) return 0;
  if (claim.outcome == InstanceClaim::kFailed) return ReportClaimFailure(port, claim);
  // The port before the data root: a boot that cannot serve must not keep
  // other processes' writes refused and a follower from taking over.
  if (!ReserveBootPort(port)) return platform::ShutdownRequested() ? 0 : 1;
  // Every orphan below the resident comes back to it and is ended with it.
  platform::BecomeChildReaper();
  // Before the guard, which ends the cgroup from outside it.
  EnterResidentCgroup();
  // While the process is small: the guard keeps the pages of this moment.
  platform::StartResidentGuard();
  const DataRootRole role = ClaimDataRootFor(port);
  if (role == DataRootRole::Unclaimed) return 1;
  const bool ownsDataRoot = role == DataRootRole::Owner;
  Engine engine(ownsDataRoot);
  VersionControlThread versionControl;
  ExpectStartupEnrolment();  // lines wait for the stores the thread below restores
  DataRootFollower follower;  // joined before the thread it may start
  ResidentBridge bridge(engine.console());
  const ResidentRecord record(static_cast<std::uint16_t>(port));  // before the server listens
  if (!RecordWritten(record)) return 1;
  StartServer(port);
  const BootLineSink quiet = [](const std::string&) {};
  // The stores load beside the server's own probe, not after it: lines wait
  // for them, /health says "loading" meanwhile.
  if (ownsDataRoot) versionControl.Start(engine.console(), quiet);
  // From here on the server answers others, who may start programs: every
  // way out ends them. A client that found the port serving may even ask
  // for the stop before this process's own probe has answered; that is a
  // stop like any other.
  if (WaitForOwnHealth(port, kSelfProbes)) {
    if (openUi) platform::OpenInBrowser(UiAddress(port));
    StartUpdateCheck();
    if (!ownsDataRoot) {
      follower.Start([&] {
        engine.LoadPrimaryStore();
        versionControl.Start(engine.console(), quiet);
      });
    }
  } else if (!platform::ShutdownRequested()) {
    std::fprintf(stderr,
                 "Marrowin: the resident on port %u never answered its own health probe \xe2\x80\x94 exiting instead "
                 "of running a resident nobody can reach\n",
                 port);
    EndStartedPrograms();
    return 1;
  }
  RunTrayLoop();
  EndStartedPrograms();
  return 0;
}

int RunInteractiveResident(std::uint32_t port, ServerRoad road, bool startVersionControl) {
  platform::BoundMallocArenas();
  platform::InstallShutdownSignals();
  const ResidentClaim claim = ClaimResidentInstance(port);
  if (claim.outcome == InstanceClaim::kFailed) return ReportClaimFailure(port, claim);
  if (claim.outcome == InstanceClaim::kHeldElsewhere) {
    if (road != ServerRoad::kGuiWord || !platform::OpenInBrowser(UiAddress(port)))
      PrintResidentAddress("Marrowin resident already running", port);
    return 0;
  }
  platform::BecomeChildReaper();
  EnterResidentCgroup();
  platform::StartResidentGuard();
  const DataRootRole role = ClaimDataRootFor(port);
  if (role == DataRootRole::Unclaimed) return 1;
  const bool ownsDataRoot = role == DataRootRole::Owner;
  Engine engine(ownsDataRoot);
  VersionControlThread versionControl;
  // Lines wait for the stores the thread restores (and, on a follower, for
  // the take-over's load).
  if (startVersionControl || !ownsDataRoot) ExpectStartupEnrolment();
  DataRootFollower follower;  // joined before the thread it may start
  ResidentBridge bridge(engine.console());
  const ResidentRecord record(static_cast<std::uint16_t>(port));  // before the server listens
  if (!RecordWritten(record)) return 1;
  StartServer(port);
  PrintResidentAddress("Marrowin orchestration server up", port);
  OpenUiWhenServing(port);
  StartUpdateCheck();
  if (!ownsDataRoot) {
    follower.Start([&] {
      engine.LoadPrimaryStore();
      if (startVersionControl) {
        versionControl.Start(engine.console(), PrintStartLine);
      } else {
        EndStartupEnrolment();
      }
    });
  } else if (startVersionControl) {
    versionControl.Start(engine.console(), PrintStartLine);
  }
  NoteMissingConfiguration();
  RunTrayLoop();
  EndStartedPrograms();
  return 0;
}

void RunVersionControlKeeper() {
  Engine engine;
  std::thread versionControl = StartVersionControl(engine.console(), PrintStartLine);
  versionControl.detach();  // the process never ends by itself
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
