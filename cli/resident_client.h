// The client side of the resident road: find the resident of a port, start
// one, replace an older one, and hand it command lines. Every request is
// plain HTTP/1.1 to 127.0.0.1, one per connection, except that the front
// door's probe may leave its connection open for the line that follows it
// (KeptProbe). A line or a token goes only on a connection proven to be the
// data root's resident (support/resident_proof.h). None of these prints a
// notice; the front end decides what to say.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "cli/client_io.h"
#include "platform/net.h"

// The port of the resident when no "--port" is given.
inline constexpr std::uint16_t kDefaultResidentPort = 9999;

// What answers on a port.
enum ProbeResult : int {
  kProbeNothing = 0,        // nothing listens
  kProbeNotResident = 1,    // something that is not a Marrowin resident
  kProbeOtherVersion = 2,   // a resident of another (or an unknown) version
  kProbeSameVersion = 3,    // a resident of this build's version
  kProbeUnproven = 4,       // a Marrowin answer from what is not the data root's resident
};

// GET /health with time-outs of 1200 ms; the resident's version goes to
// *version when one is read. Nothing is proven: kProbeUnproven never comes.
ProbeResult ProbeResident(std::uint16_t port, std::string* version = nullptr);

// As ProbeResident, with the connection proven before the request: a
// Marrowin answer (of any version) from a holder that is not the data
// root's resident is kProbeUnproven, with the refusal (UnprovenResidentText)
// in *refusal. A listener that does not take the connection within the
// probe's time is kProbeNotResident, as a silent one is.
ProbeResult ProbeProvenResident(std::uint16_t port, std::string* version, std::string* refusal);

// The connection of a probe that found a resident of this version and
// asked it to stay open: the first forwarded line goes on it, sparing the
// resident an accept and a hand-over to a connection thread. The line is
// still sent only after the probe's answer named a resident of this version.
struct KeptProbe {
  platform::Socket socket;
  std::chrono::steady_clock::time_point answeredAt;
  std::string refusal;  // kProbeUnproven: who holds the port
};

// As ProbeProvenResident; when the answer is the proven resident of this
// version and it keeps the connection, the connection goes to *kept
// (otherwise *kept is left closed).
ProbeResult ProbeResidentKeeping(std::uint16_t port, std::string* version, KeptProbe* kept);

// 1 when a is newer, -1 when b is newer, 0 when equal: runs of digits are
// compared as numbers, and any one other character separates parts.
int CompareVersions(const std::string& a, const std::string& b);

// How a resident is started: the program to run with "boot", the data
// root override handed on as "--conf" and the folder of the command that
// starts it as "--started-from" (empty: none).
struct ResidentLaunch {
  std::string executable;
  std::string homeOverride;
  std::string projectFolder;
};

// How EnsureResident went.
enum class ResidentStart {
  kServes,      // a resident of this version answers on the port
  kNotStarted,  // none answers: the port belongs to something else or to
                // another version, or the started one never answered
  kRefused,     // the resident started here said why it does not start: that
                // line went to err as "ERROR: <line>"; nothing is to run
};

// kServes when a resident of this version answers on the port, starting
// one (detached: own session, standard streams on /dev/null, working folder
// the program's folder, and the write end of a start report,
// platform/start_report.h, named by "--start-report") when nothing
// listens. While the started resident holds its report open it is on its
// way (it may wait up to 15 s for an address being freed), and is probed
// every 100 ms for up to 3 minutes; once it closes the report without a
// word, up to 80 more times. Its word on the report ends the wait at once
// (kRefused). When the process this call started is the one that answers
// (the data root's record names it: of several clients racing on a free
// port, one), it says so once on err, with the command that stops it
// (TellResidentStarted); the others say nothing. The stream form is
// (resident_client_streams.cpp) for the engine and the tests.
ResidentStart EnsureResident(std::uint16_t port, const ResidentLaunch& launch, TextOut& err);
ResidentStart EnsureResident(std::uint16_t port, const ResidentLaunch& launch, std::ostream& err);

// "mw [--port P] [--conf D] <words>": the command a person types to reach
// the resident of the port and data root, the options only where they
// differ from the defaults.
std::string FrontDoorCommand(std::uint16_t port, const ResidentLaunch& launch, const std::string& words);

// "Marrowin: started a resident on port P (data root D); stop it with: mw
// [--port P] [--conf D] shutdown" (FrontDoorCommand).
void TellResidentStarted(std::uint16_t port, const ResidentLaunch& launch, TextOut& err);

// How a shut-down request went.
enum class ShutdownOutcome {
  kStopped,       // answered 200 and is gone
  kNotListening,  // nothing to connect to
  kRefused,       // no 200 (the token of this data root is not the resident's)
  kStillRunning,  // answered 200 but is not gone in time
  kUnproven,      // the port's holder is not the data root's resident: nothing was sent
};

// POST /shutdown with the shutdown token of this process's data root, read
// once the connection is proven (kUnproven otherwise, with the refusal in
// *refusal when given). Gone means its process ended within 30 s, that is
// after it ended everything it started: for a resident whose record names
// its listeners, none of them listens any more, and the process the
// answer's "pid" names ended too when that pid names it here (not from
// outside the resident's pid namespace); for an older resident, the
// process the answer's "pid" names ended, or, when it names none, the port
// went quiet within 60 probes 100 ms apart.
ShutdownOutcome RequestShutdown(std::uint16_t port, std::string* refusal = nullptr);

// RequestShutdown gave kStopped.
bool ShutdownResident(std::uint16_t port);

// Who is calling: sent with every forwarded line.
struct CallerInfo {
  std::string folder;      // working folder; not sent when it holds control bytes
  bool outputIsTerminal = false;
};

// How one forwarded line went.
enum class ExecOutcome {
  kAnswered,      // the answer is in hand
  kNotDelivered,  // connect or send failed: nothing reached the resident
  kNoAnswer,      // the line was sent but no answer came back
  kRefused,       // the resident refused the line unrun (too large); err says why
  kUnproven,      // the port's holder is not the data root's resident: nothing was
                  // sent; err holds the refusal (UnprovenResidentText)
};

// One answer as the client prints it: the bytes for standard output and
// standard error, and the exit status it stands for.
struct ExecAnswer {
  std::string out;
  std::string err;
  int status = 0;
};

// POST /console/exec?bot=cli&form=raw with the line as body, on a proven
// connection (ConnectToResident). Connecting and sending wait at most 4 s. Once the line is sent it is never sent again:
// the client asks for keep-alive ("X-Mrw-Keepalive: 1"), skips the interim
// "1xx" answers that the resident sends while the line is queued or
// running, and gives up only after a minute without a byte. The raw answer
// is printed as it came: its first "X-Mrw-Stdout-Length" bytes on standard
// output, the rest on standard error, and "X-Mrw-Status" is the status. A
// 413 answer is kRefused with "command too large (limit 1 MiB)" as err;
// any other answer (the JSON form, an error of the server) is judged by its
// text: the "out" field with JSON escapes decoded, else the whole body, on
// standard error with status 1 when the HTTP status is not 200.
// With a kept probe connection (taken, whatever happens) the line goes on
// it when it was answered moments ago and the resident has not closed it;
// otherwise, and when that send fails (nothing was run), on a new one.
ExecOutcome ExecOnResident(std::uint16_t port, const std::string& line, const CallerInfo& caller,
                           ExecAnswer& answer, KeptProbe* kept = nullptr);

// The result of forwarding a command line or piped lines.
struct ForwardResult {
  // kAnswered: all went and every answer was printed. kRefused, kUnproven: a
  // line was refused unrun; error says why and nothing after it was sent. kNotDelivered: the
  // first line did not reach the resident; run it and the rest locally,
  // starting with pendingLine (empty for a non-piped line, which the caller
  // still holds). kNoAnswer: a line was sent, or a later piped line could not
  // be sent, after earlier ones ran: error says what, nothing is run again.
  ExecOutcome outcome = ExecOutcome::kAnswered;
  std::string pendingLine;
  std::string error;
  // The status of the answers printed: that of the last one that was not 0.
  int status = 0;
};

// A non-empty line is sent once. An empty line forwards the input line by
// line (CR and LF cut from each end; empty lines skipped). Every answer is
// written to out and err as it came.
ForwardResult ForwardCommandLine(std::uint16_t port, const std::string& line, const CallerInfo& caller, LineIn& in,
                                 TextOut& out, TextOut& err, KeptProbe* kept = nullptr);
ForwardResult ForwardCommandLine(std::uint16_t port, const std::string& line, const CallerInfo& caller,
                                 std::istream& in, std::ostream& out, std::ostream& err, KeptProbe* kept = nullptr);

// Why a line reached no resident of its port. The values are the
// characters the front door hands the engine (engine_handoff.h).
enum class Unreached : char {
  kNoneStarted = '0',      // nothing answered and no resident could be started
  kHeldByStranger = '1',   // the port gave no Marrowin answer (another program, or a resident frozen)
  kHeldByVersion = '2',    // a resident of another version that is not older holds it
  kDropped = '3',          // a resident answered the probe, then took no line (it died meanwhile)
  kNotTakenOver = '4',     // an older resident there could not be replaced
};

// How the client road of one invocation ended.
struct ClientRoadResult {
  enum Outcome {
    kForwarded,   // the resident ran it and the answers were printed
    kRunLocally,  // nothing reached a resident: run the line in-process,
                  // piped input starting with pendingLine when not empty
    kFailed,      // refused unrun, or sent but unanswered (an "ERROR: " line
                  // was written to err): never run it again
  } outcome = kRunLocally;
  std::string pendingLine;
  // The exit status: the answers' (kForwarded), FailedLineStatus for a line
  // refused unrun, kUnreachableStatus for one that got no answer (kFailed).
  int status = 0;
  // kRunLocally: why no resident took the line.
  Unreached why = Unreached::kNoneStarted;
};

// The exit status when the resident cannot be reached or did not answer.
inline constexpr int kUnreachableStatus = 2;

// The exit status of a line that failed: refused unrun, an error of the
// server instead of an answer, an answer that could not be written. A grep
// line's is grep's "trouble" (2), as GNU grep's, so that its 1 keeps
// meaning "nothing selected"; any other line's is 1.
int FailedLineStatus(const std::string& line);

// Whether the probe found an older resident of this program, which the
// whole client road shuts down and replaces.
bool OlderResidentAnswers(ProbeResult probe, const std::string& version);

// The notice for a port held by what the road must not replace (a stranger,
// or a resident of another version that is not older): the line runs here.
void TellPortHeld(std::uint16_t port, ProbeResult probe, TextOut& err);
void TellPortHeld(std::uint16_t port, ProbeResult probe, std::ostream& err);

// Forwards a resident of this version the line (or the piped input) and
// turns the outcome into the road's end: kForwarded, kRunLocally (why
// kDropped) when nothing reached the resident (with the first undelivered
// piped line), or kFailed with an "ERROR: " line on err (status 1 for a
// line refused unrun, the refusal of an unproven holder included).
ClientRoadResult ForwardToResident(std::uint16_t port, const std::string& line, const CallerInfo& caller, LineIn& in,
                                   TextOut& out, TextOut& err, KeptProbe* kept = nullptr);
ClientRoadResult ForwardToResident(std::uint16_t port, const std::string& line, const CallerInfo& caller,
                                   std::istream& in, std::ostream& out, std::ostream& err, KeptProbe* kept = nullptr);

// (client_road.cpp) The whole client road for a line (empty: the piped input): probe the
// port; a resident of this version gets the line; nothing listening starts
// one and forwards; an older resident is told to shut down, replaced and
// forwarded to; a Marrowin answer from a holder that is not the data
// root's resident ends the road with "ERROR: port P is held by ...;
// nothing was sent" (kFailed, status 1): nothing is evicted or run here;
// anything else keeps the line local, unless the data root has a resident
// (EndUnreachedRoad in owner_retry.h). The notices of the
// front end ("Marrowin: evicting stale resident ...", "... could not take
// over port ...", "... is held by ...") go to err.
ClientRoadResult RunClientRoad(std::uint16_t port, const std::string& line, const ResidentLaunch& launch,
                               const CallerInfo& caller, std::istream& in, std::ostream& out, std::ostream& err);

// (client_road.cpp) "mw shutdown" and "mw stop": the resident of the port
// stops through the token route, the headless form of the tray's Exit.
// "OK: stopped the resident on port P" on out and 0; an "ERROR: " line on
// err and 1 when none runs there, the port is held by another program or
// by what is not the data root's resident, or the resident refused or did
// not stop.
int StopResidentOfPort(std::uint16_t port, std::ostream& out, std::ostream& err);

// The text with every JSON string escape decoded: \" \\ \/ \b \f \n \r \t,
// and \uXXXX to UTF-8 (a surrogate pair to one character, a lone surrogate
// to U+FFFD). A malformed escape keeps its bytes.
std::string JsonUnescape(const std::string& text);

// The folder as the "X-Mrw-Cwd" value: bytes other than letters, digits and
// "/._-~" as %XY; empty when it holds a control byte (then the header is not
// sent).
std::string EncodeCallerFolder(const std::string& folder);
