#include "cli/owner_retry.h"

#include <chrono>
#include <thread>

#include "support/roots.h"
#include "vcstore/data_root_claim.h"

namespace {

// How long the client keeps trying before it gives up: long enough for a
// follower to take the data root over from an owner that died (it tries
// every 250 ms), short enough that a person waits for no hang.
constexpr std::chrono::milliseconds kRetryFor{3000};
constexpr std::chrono::milliseconds kRetryPause{250};

// The piped line that reached no resident, then the rest of the input.
class PendingFirst final : public LineIn {
 public:
  PendingFirst(std::string pending, LineIn& rest) : pending_(std::move(pending)), rest_(rest) {}
  bool ReadLine(std::string& line) override {
    if (pending_.empty()) return rest_.ReadLine(line);
    line = std::move(pending_);
    pending_.clear();
    return true;
  }

 private:
  std::string pending_;
  LineIn& rest_;
};

std::string Reason(Unreached why) {
  switch (why) {
    case Unreached::kNoneStarted:
      return "nothing answers there and no resident could be started";
    case Unreached::kHeldByStranger:
      return "the port is held by a program that gives no Marrowin answer";
    case Unreached::kHeldByVersion:
      return "the port is held by a different Marrowin version";
    case Unreached::kDropped:
      return "it stopped answering before it took the command";
    case Unreached::kNotTakenOver:
      return "the older resident there could not be replaced";
  }
  return std::string();
}

// The end of a road that wrote its "ERROR: " line: nothing runs.
ClientRoadResult FailedRoad(const std::string& line) {
  ClientRoadResult failed;
  failed.outcome = ClientRoadResult::kFailed;
  failed.status = FailedLineStatus(line);
  return failed;
}

// The port of the resident that holds the data root now; 0 when none does.
std::uint16_t HoldingOwnerPort() { return DataRootWriteRefusal().empty() ? 0 : DataRootOwnerPort(); }

}  // namespace

bool DataRootHasResident() { return DataRootLastResidentPort() != 0 || !DataRootWriteRefusal().empty(); }

ClientRoadResult EndUnreachedRoad(std::uint16_t port, const ClientRoadResult& road, const std::string& line,
                                  const ResidentLaunch& launch, const CallerInfo& caller, LineIn& in, TextOut& out,
                                  TextOut& err) {
  if (!DataRootHasResident()) {
    if (road.why == Unreached::kHeldByStranger) TellPortHeld(port, kProbeNotResident, err);
    if (road.why == Unreached::kHeldByVersion) TellPortHeld(port, kProbeOtherVersion, err);
    if (road.why == Unreached::kNotTakenOver) {
      err.Write("Marrowin: could not take over port " + std::to_string(port) +
                " \xe2\x80\x94 running this command locally\n");
    }
    return road;
  }
  // A resident that dropped the line may have died: one is started again
  // as a new client would. A start that failed once is not tried again.
  bool mayStart = road.why == Unreached::kDropped;
  std::string pending = road.pendingLine;
  std::uint16_t ownerTried = 0;
  const auto deadline = std::chrono::steady_clock::now() + kRetryFor;
  for (;;) {
    // The owner's port is tried only while a resident holds the data root:
    // a port the lock merely names may serve another data root by now.
    const std::uint16_t owner = HoldingOwnerPort();
    for (const std::uint16_t candidate : {port, owner == port ? std::uint16_t{0} : owner}) {
      if (candidate == 0) continue;
      if (candidate != port) ownerTried = candidate;
      std::string version;
      KeptProbe kept;
      ProbeResult probe = ProbeResidentKeeping(candidate, &version, &kept);
      if (probe == kProbeNothing && candidate == port && mayStart) {
        mayStart = false;
        const ResidentStart start = EnsureResident(port, launch, err);
        if (start == ResidentStart::kRefused) return FailedRoad(line);
        if (start == ResidentStart::kServes) probe = kProbeSameVersion;
      }
      // What answers as Marrowin without being the data root's resident
      // gets nothing, and the line runs nowhere.
      if (probe == kProbeUnproven) {
        err.Write("ERROR: " + kept.refusal + "\n");
        return FailedRoad(line);
      }
      if (probe != kProbeSameVersion) continue;
      if (candidate != port) {
        err.Write("Marrowin: port " + std::to_string(port) + " did not answer \xe2\x80\x94 the command goes to the data "
                  "root's resident on port " + std::to_string(candidate) + "\n");
      }
      PendingFirst lines(pending, in);
      ClientRoadResult forwarded = ForwardToResident(candidate, line, caller, lines, out, err, &kept);
      if (forwarded.outcome != ClientRoadResult::kRunLocally) return forwarded;
      pending = forwarded.pendingLine;
    }
    if (std::chrono::steady_clock::now() + kRetryPause >= deadline) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  std::string error = "ERROR: the resident on port " + std::to_string(port) + " did not answer (" +
                      Reason(road.why) + ")";
  if (ownerTried != 0) error += ", nor the data root's resident on port " + std::to_string(ownerTried);
  error += "; nothing was run: the data root " + DataRoot() +
           " belongs to a resident, and only a resident sees its enrolled projects\n";
  err.Write(error);
  return FailedRoad(line);
}
