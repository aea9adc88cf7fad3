#include "cli/resident_start.h"

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "cli/data_root_follower.h"
#include "cli/engine.h"
#include "cli/resident_cgroup.h"
#include "cli/resident_client.h"
#include "cli/single_instance.h"
#include "cli/update_notifier.h"
#include "fscommands/startup_enrolment.h"
#include "platform/browser.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "platform/net.h"
#include "platform/own_children.h"
#include "platform/process.h"
#include "platform/resident_guard.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "platform/start_report.h"
#include "platform/worker.h"
#include "scanner/scan_work.h"
#include "server/server.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/port_holder.h"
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

// Why this process does not become the resident, in one line: on standard
// error (the terminal of an interactive start) after "Marrowin: ", and on
// the start report of the client that started it (platform/start_report.h),
// which prints it. Returns the road's exit code, 1.
int RefuseStart(const std::string& reason) {
  std::fprintf(stderr, "Marrowin: %s\n", reason.c_str());
  platform::ReportStartFailure(reason);
  return 1;
}

// Without its record no client of the data root would send this resident
// anything: such a resident does not start.
bool RecordWritten(const ResidentRecord& record) {
  if (record.Error().empty()) return true;
  RefuseStart(record.Error() + " \xe2\x80\x94 clients could not prove this resident; not starting");
  return false;
}

// The port's lock could not be had at all: the road ends with 1.
int ReportClaimFailure(std::uint32_t port, const ResidentClaim& claim) {
  return RefuseStart("cannot claim port " + std::to_string(port) + ": " + claim.reason);
}

// A resident works in its data root, whichever road and folder started it:
// what it runs without a caller's folder, and every file it writes by a
// relative name, lands there, never in the folder of the program or of the
// command that happened to start it. The root exists once it is claimed.
bool EnterDataRoot() {
  if (platform::ChangeCurrentDirectory(DataRoot())) return true;
  RefuseStart("cannot enter the data root " + DataRoot() + ": " + std::strerror(errno));
  return false;
}

// One writer per data root: Owner or Follower. A follower says so once on
// standard error; it loads no store until it takes over. Unclaimed: the
// root's lock cannot be had at all, said as the start's refusal; the road
// ends.
DataRootRole ClaimDataRootFor(std::uint32_t port) {
  std::string failure;
  const DataRootRole role = ClaimDataRoot(static_cast<std::uint16_t>(port), failure);
  if (role == DataRootRole::Unclaimed) {
    RefuseStart("cannot claim the data root " + DataRoot() + ": " + failure);
  } else if (role == DataRootRole::Follower) {
    std::fprintf(stderr,
                 "Marrowin: %s \xe2\x80\x94 port %u forwards its command lines there and takes over when it ends\n",
                 DataRootWriteRefusal().c_str(), port);
  }
  return role;
}

// "the resident <failed> port P: [::1]:P is held by <holder> (<error>)".
std::string TakenAddressText(const char* failed, std::uint32_t port, const PortReservation& reservation) {
  const auto shortPort = static_cast<std::uint16_t>(port);
  return std::string("the resident ") + failed + " port " + std::to_string(port) + ": " +
         ListenAddressText(reservation.taken, shortPort) + " is held by " +
         AddressHolderText(reservation.taken, shortPort) + " (" + platform::NetErrorText(reservation.error) + ")";
}

// Holds every address of the port (ReserveServerPort) for the
// server. Held: the listeners' inodes, for the record. Not held when another
// program still holds an address at the end of the boot window: nothing,
// the refusal said (RefuseStart) with the address and its holder; or
// nothing at once when the process is told to shut down meanwhile.
std::optional<std::vector<unsigned long long>> ReserveBootPort(std::uint32_t port) {
  PortReservation reservation;
  for (int waited = 0;; waited += kBootBindPauseMs) {
    reservation = ReserveServerPort(port);
    if (reservation.held) return reservation.listeners;
    if (waited == 0)
      std::fprintf(stderr, "Marrowin: port %u is held by another process (%s: %s); waiting up to %d s for it\n", port,
                   ListenAddressText(reservation.taken, static_cast<std::uint16_t>(port)).c_str(),
                   platform::NetErrorText(reservation.error).c_str(), kBootBindWindowMs / 1000);
    if (waited >= kBootBindWindowMs || platform::WaitForShutdownFor(kBootBindPauseMs)) break;
  }
  if (platform::ShutdownRequested()) return std::nullopt;
  RefuseStart(TakenAddressText("could not bind", port, reservation) + "; gave up after " +
              std::to_string(kBootBindWindowMs / 1000) + " s without claiming the data root " + DataRoot());
  return std::nullopt;
}

// The reserved sockets listen, just before the server starts: true when
// they do. Another program that bound an address beside one of them and
// listened first keeps this process from starting (the refusal names it).
bool ListenOrRefuse(std::uint32_t port) {
  const PortReservation listening = ListenOnReservedPort(port);
  if (listening.held) return true;
  RefuseStart(TakenAddressText("could not listen on", port, listening));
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

int RunBootResident(std::uint32_t port, bool openUi, int startReport) {
  // Before anything that could fail: every refusal goes to the starter.
  if (startReport >= 0) (void)platform::AdoptStartReport(startReport);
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
  const std::optional<std::vector<unsigned long long>> listeners = ReserveBootPort(port);
  if (!listeners) return platform::ShutdownRequested() ? 0 : 1;
  // Every orphan below the resident comes back to it and is ended with it.
  platform::BecomeChildReaper();
  // Before the guard, which ends the cgroup from outside it.
  EnterResidentCgroup();
  // While the process is small: the guard keeps the pages of this moment.
  platform::StartResidentGuard();
  const DataRootRole role = ClaimDataRootFor(port);
  if (role == DataRootRole::Unclaimed || !EnterDataRoot()) return 1;
  const bool ownsDataRoot = role == DataRootRole::Owner;
  Engine engine(ownsDataRoot);
  VersionControlThread versionControl;
  ExpectStartupEnrolment();  // lines wait for the stores the thread below restores
  DataRootFollower follower;  // joined before the thread it may start
  ResidentBridge bridge(engine.console());
  const ResidentRecord record(static_cast<std::uint16_t>(port), *listeners);  // before the server accepts
  if (!RecordWritten(record) || !ListenOrRefuse(port)) return 1;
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
    platform::CloseStartReport();  // it serves: the starter hears no word
    if (openUi) platform::OpenInBrowser(UiAddress(port));
    StartUpdateCheck();
    if (!ownsDataRoot) {
      follower.Start([&] {
        engine.LoadPrimaryStore();
        versionControl.Start(engine.console(), quiet);
      });
    }
  } else if (!platform::ShutdownRequested()) {
    RefuseStart("the resident on port " + std::to_string(port) +
                " never answered its own health probe \xe2\x80\x94 exiting instead of running a resident nobody "
                "can reach");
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
  // The port before the data root, as on the boot road.
  const std::optional<std::vector<unsigned long long>> listeners = ReserveBootPort(port);
  if (!listeners) return platform::ShutdownRequested() ? 0 : 1;
  platform::BecomeChildReaper();
  EnterResidentCgroup();
  platform::StartResidentGuard();
  const DataRootRole role = ClaimDataRootFor(port);
  if (role == DataRootRole::Unclaimed || !EnterDataRoot()) return 1;
  const bool ownsDataRoot = role == DataRootRole::Owner;
  Engine engine(ownsDataRoot);
  VersionControlThread versionControl;
  // Lines wait for the stores the thread restores (and, on a follower, for
  // the take-over's load).
  if (startVersionControl || !ownsDataRoot) ExpectStartupEnrolment();
  DataRootFollower follower;  // joined before the thread it may start
  ResidentBridge bridge(engine.console());
  const ResidentRecord record(static_cast<std::uint16_t>(port), *listeners);  // before the server accepts
  if (!RecordWritten(record) || !ListenOrRefuse(port)) return 1;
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
  if (const std::string why = ClaimEngineDataRoot(EngineUse::kOwn); !why.empty()) {
    std::fprintf(stderr, "ERROR: %s\n", why.c_str());
    platform::EndProcess(1);
  }
  Engine engine;
  std::thread versionControl = StartVersionControl(engine.console(), PrintStartLine);
  versionControl.detach();  // the process never ends by itself
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
