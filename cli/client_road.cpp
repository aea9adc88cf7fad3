// The parts of the client road that only the full program takes: the
// whole road with its notices, and the shut-down of a stale resident (which
// needs the shutdown token). The lean front door forwards with
// ForwardToResident alone.
#include <chrono>
#include <ostream>
#include <thread>

#include "cli/client_streams.h"
#include "cli/owner_retry.h"
#include "cli/resident_client.h"
#include "platform/marked_processes.h"
#include "platform/net.h"
#include "platform/port_listeners.h"
#include "platform/process.h"
#include "server/product_version.h"
#include "server/shutdown_token.h"
#include "support/resident_proof.h"
#include "support/roots.h"

namespace {

constexpr int kShutdownTimeoutMs = 1500;
constexpr int kQuietProbes = 60;
constexpr int kProbePauseMs = 100;
// A stopping resident ends every program it started (a few seconds at
// most) and saves what it keeps; past this it is said not to have stopped.
constexpr std::chrono::seconds kProcessGoneWait{30};

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The "pid" member of the shutdown answer; 0 when it has none (a resident
// of an older version).
int AnsweredPid(const std::string& answer) {
  const std::size_t at = answer.find("\"pid\":");
  if (at == std::string::npos) return 0;
  int pid = 0;
  for (std::size_t i = at + 6; i < answer.size() && answer[i] >= '0' && answer[i] <= '9' && pid < 100000000; ++i)
    pid = pid * 10 + (answer[i] - '0');
  return pid;
}

// Whether the resident that answered the shutdown is gone within the
// wait. One named by its listeners is gone once none of them listens: the
// kernel closes them as its process ends, after it ended everything it
// started, and sees them alike from every pid and user namespace. The pid
// it answered counts only where it is the recorded one and names the same
// process here (its start time matches): a resident in a pid namespace of
// its own answers a pid that here names another process, or none. Where it
// does, that process has ended too.
bool ResidentGone(std::uint16_t port, const platform::NamedHolder& resident, int answeredPid) {
  const bool pidNamesIt = answeredPid == resident.process.pid &&
                          platform::StartTimeOf(answeredPid) == resident.process.start;
  if (!platform::WaitListenersClosed(port, resident.listeners, kProcessGoneWait)) return false;
  return !pidNamesIt || platform::WaitProcessGone(answeredPid, kProcessGoneWait);
}

}  // namespace

ShutdownOutcome RequestShutdown(std::uint16_t port, std::string* refusal) {
  std::string answer;
  platform::NamedHolder resident;
  {
    ResidentConnection connection = ConnectToResident(port, kShutdownTimeoutMs);
    if (connection.reach == ResidentConnection::Reach::kUnproven) {
      if (refusal) *refusal = connection.refusal;
      return ShutdownOutcome::kUnproven;
    }
    const platform::Socket& socket = connection.socket;
    if (!socket.Valid()) return ShutdownOutcome::kNotListening;
    resident = connection.resident;
    // Read only now: a token goes to the proven resident alone.
    std::string request = "POST /shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Mrw-Control: " + ShutdownToken() +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (!platform::SendAll(socket, request)) return ShutdownOutcome::kRefused;
    answer = platform::ReceiveAll(socket, 1024);
  }
  if (answer.find(" 200") == std::string::npos) return ShutdownOutcome::kRefused;
  // Gone is stopped: the process ends only after everything it started.
  const int pid = AnsweredPid(answer);
  if (!resident.listeners.empty())
    return ResidentGone(port, resident, pid) ? ShutdownOutcome::kStopped : ShutdownOutcome::kStillRunning;
  if (pid > 0) {
    return platform::WaitProcessGone(pid, kProcessGoneWait) ? ShutdownOutcome::kStopped
                                                            : ShutdownOutcome::kStillRunning;
  }
  for (int i = 0; i < kQuietProbes; ++i) {
    if (ProbeResident(port) == kProbeNothing) return ShutdownOutcome::kStopped;
    Pause(kProbePauseMs);
  }
  return ShutdownOutcome::kStillRunning;
}

bool ShutdownResident(std::uint16_t port) { return RequestShutdown(port) == ShutdownOutcome::kStopped; }

int StopResidentOfPort(std::uint16_t port, std::ostream& out, std::ostream& err) {
  const std::string where = "port " + std::to_string(port);
  const ProbeResult probe = port == 0 ? kProbeNothing : ProbeResident(port);
  std::string error;
  if (probe == kProbeNothing) {
    error = "no resident runs on " + where;
  } else if (probe == kProbeNotResident) {
    error = where + " is held by a program that is not a Marrowin resident; nothing was stopped";
  } else {
    switch (RequestShutdown(port, &error)) {
      case ShutdownOutcome::kStopped:
        out << "OK: stopped the resident on " << where << "\n";
        out.flush();
        return 0;
      case ShutdownOutcome::kNotListening:
        error = "no resident runs on " + where;
        break;
      case ShutdownOutcome::kRefused:
        error = "the resident on " + where + " refused the shutdown token of the data root " + DataRoot();
        break;
      case ShutdownOutcome::kStillRunning:
        error = "the resident on " + where + " took the shutdown but still answers";
        break;
      case ShutdownOutcome::kUnproven:
        break;  // error holds the refusal
    }
  }
  err << "ERROR: " << error << "\n";
  err.flush();
  return 1;
}

ClientRoadResult RunClientRoad(std::uint16_t port, const std::string& line, const ResidentLaunch& launch,
                               const CallerInfo& caller, std::istream& in, std::ostream& out, std::ostream& err) {
  const auto unreached = [](Unreached why) {
    ClientRoadResult road;
    road.why = why;
    return road;
  };
  // Nothing is evicted, sent or run here for a port whose Marrowin answer
  // comes from what is not the data root's resident, nor when a resident
  // started here said why it does not start (EnsureResident wrote it).
  const auto failed = [&line] {
    ClientRoadResult road;
    road.outcome = ClientRoadResult::kFailed;
    road.status = FailedLineStatus(line);
    return road;
  };
  const auto refused = [&err, &failed](const std::string& refusal) {
    err << "ERROR: " << refusal << "\n";
    return failed();
  };
  // A resident of this version started, and the line forwarded to it.
  const auto startAndForward = [&](Unreached why) {
    switch (EnsureResident(port, launch, err)) {
      case ResidentStart::kServes:
        return ForwardToResident(port, line, caller, in, out, err);
      case ResidentStart::kRefused:
        return failed();
      case ResidentStart::kNotStarted:
        break;
    }
    return unreached(why);
  };
  ClientRoadResult road;
  std::string version, refusal;
  ProbeResult probe = ProbeProvenResident(port, &version, &refusal);
  if (probe == kProbeUnproven) return refused(refusal);
  if (probe == kProbeSameVersion) {
    road = ForwardToResident(port, line, caller, in, out, err);
  } else if (probe == kProbeNothing) {
    road = startAndForward(Unreached::kNoneStarted);
  } else if (OlderResidentAnswers(probe, version)) {
    err << "Marrowin: evicting stale resident " << version << " on port " << port << ", starting "
        << kProductVersion << "\n";
    const ShutdownOutcome stop = RequestShutdown(port, &refusal);
    if (stop == ShutdownOutcome::kUnproven) return refused(refusal);
    road = stop == ShutdownOutcome::kStopped ? startAndForward(Unreached::kNotTakenOver)
                                             : unreached(Unreached::kNotTakenOver);
  } else {
    road = unreached(probe == kProbeNotResident ? Unreached::kHeldByStranger : Unreached::kHeldByVersion);
  }
  if (road.outcome != ClientRoadResult::kRunLocally) return road;
  StreamLineIn lines(in);
  StreamTextOut outText(out), errText(err);
  return EndUnreachedRoad(port, road, line, launch, caller, lines, outText, errText);
}
