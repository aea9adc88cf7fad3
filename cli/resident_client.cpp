#include "cli/resident_client.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/detached_process.h"
#include "platform/net.h"
#include "platform/start_report.h"
#include "server/product_version.h"
#include "support/paths.h"
#include "support/reply_facts.h"
#include "support/resident_proof.h"
#include "support/resident_record.h"
#include "support/roots.h"
#include "support/text.h"
#include "support/utf8.h"

namespace {

constexpr int kProbeTimeoutMs = 1200;
constexpr int kExecSendTimeoutMs = 4000;
// Once a line is sent it may be queued or running for any length of time;
// the resident sends an interim "102 Processing" answer every few seconds
// meanwhile, so a silence this long means it is gone.
constexpr int kExecAnswerTimeoutMs = 60000;
constexpr const char kTooLargeText[] = "command too large (limit 1 MiB)";
constexpr int kStartProbes = 80;
// The longest a started resident may take to answer or say why it does
// not: a port being freed (15 s) and its own health probe (130 s).
constexpr std::chrono::minutes kStartWaitWhileOpen{3};
constexpr int kProbePauseMs = 100;
// How long after its answer a kept probe connection carries a line: well
// within the resident's idle time, so the resident never closes it under
// a line on its way.
constexpr std::chrono::seconds kKeptFreshFor{2};

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The body: what follows the first blank line, or the whole answer.
std::string BodyOf(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? answer : answer.substr(end + 4);
}

// The value of the JSON string field "key" as written (escapes kept): up to
// the first double quote that is not escaped, or to the end.
bool RawStringField(const std::string& json, const std::string& key, std::string& raw) {
  std::string marker = "\"" + key + "\":\"";
  size_t start = json.find(marker);
  if (start == std::string::npos) return false;
  start += marker.size();
  size_t i = start;
  while (i < json.size() && json[i] != '"') i += json[i] == '\\' ? 2 : 1;
  raw = json.substr(start, std::min(i, json.size()) - start);
  return true;
}

// Four hex digits at pos, or -1.
long Hex4(const std::string& text, size_t pos) {
  if (pos + 4 > text.size()) return -1;
  long value = 0;
  for (size_t i = pos; i < pos + 4; ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

std::string TrimLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

void PrintAnswer(TextOut& out, TextOut& err, const ExecAnswer& answer) {
  out.Write(answer.out);
  err.Write(answer.err);
}

// The decimal value of a header of the head (names compared without case);
// false when it is missing or no number.
bool HeaderNumber(const std::string& head, const std::string& lowerName, long& value) {
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    const size_t colon = head.find(':', at);
    const size_t end = head.find("\r\n", at);
    if (colon == std::string::npos || (end != std::string::npos && colon > end)) continue;
    if (ToLowerCopy(head.substr(at, colon - at)) != lowerName) continue;
    const std::string text = Trim(head.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1));
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stol(text);
    return true;
  }
  return false;
}

// The final answer to a line, read to the close, as its head (up to the
// blank line) and its body; both the whole answer when it has no blank
// line. False when no final answer came. The interim "HTTP/1.1 1xx"
// answers in front of it are dropped as they come; once the head is in,
// room for the whole body it announces is made at once, so a reply of many
// megabytes is read in large pieces straight to its place, never moved.
bool ReceiveFinalAnswer(const platform::Socket& socket, std::string& head, std::string& body) {
  constexpr size_t kPiece = 256 * 1024;
  // The first `used` bytes are received; the rest is room, each byte of it
  // cleared once. Once the head is taken out, the body alone.
  std::string answer;
  size_t used = 0;
  bool headTaken = false;
  for (;;) {
    if (used == answer.size()) answer.resize(std::max(2 * answer.size(), kPiece));
    const long n = platform::Receive(socket, answer.data() + used, answer.size() - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    size_t headEnd;
    while (!headTaken && (headEnd = std::string_view(answer.data(), used).find("\r\n\r\n")) != std::string::npos) {
      const bool interim = answer.compare(0, 10, "HTTP/1.1 1") == 0;
      if (!interim) head = answer.substr(0, headEnd);
      answer.erase(0, headEnd + 4);
      used -= headEnd + 4;
      if (interim) continue;
      headTaken = true;
      long length = 0;
      // One byte of room more, so the close is read without growing.
      if (HeaderNumber(head, "content-length", length)) {
        answer.resize(std::max(answer.size(), static_cast<size_t>(length) + 1));
      }
    }
  }
  answer.resize(used);
  if (headTaken) {
    body = std::move(answer);
    return true;
  }
  // Nothing after the interim answers, or a connection that closed inside
  // one: no final answer.
  if (answer.empty() || answer.compare(0, 10, "HTTP/1.1 1") == 0) return false;
  head = answer;
  body = std::move(answer);
  return true;
}

// What a /health body says of the port.
ProbeResult JudgeHealth(const std::string& body, std::string* version) {
  if (body.find("\"app\":\"Marrowin\"") == std::string::npos) return kProbeNotResident;
  const std::string marker = "\"version\":\"";
  size_t start = body.find(marker);
  if (start == std::string::npos) return kProbeOtherVersion;
  start += marker.size();
  const size_t end = body.find('"', start);
  const std::string found = end == std::string::npos ? std::string() : body.substr(start, end - start);
  if (version) *version = found;
  return found == kProductVersion ? kProbeSameVersion : kProbeOtherVersion;
}

// One answer on a connection that asked to stay open: read to the end of
// its announced body when the peer says it keeps the connection (`open`),
// else to the close, as a one-request connection is read.
std::string ReceiveOneAnswer(const platform::Socket& socket, bool& open) {
  open = false;
  std::string answer;
  char buffer[2048];
  long n;
  size_t headEnd;
  while ((headEnd = answer.find("\r\n\r\n")) == std::string::npos) {
    if ((n = platform::Receive(socket, buffer, sizeof buffer)) <= 0) return answer;
    answer.append(buffer, static_cast<size_t>(n));
  }
  const std::string head = answer.substr(0, headEnd + 2);
  long length = 0;
  const bool keeps = ToLowerCopy(head).find("\r\nconnection: keep-alive\r\n") != std::string::npos &&
                     HeaderNumber(head, "content-length", length);
  if (!keeps) return answer + platform::ReceiveAll(socket, sizeof buffer);
  const size_t total = headEnd + 4 + static_cast<size_t>(length);
  while (answer.size() < total) {
    if ((n = platform::Receive(socket, buffer, sizeof buffer)) <= 0) return answer;
    answer.append(buffer, static_cast<size_t>(n));
  }
  open = answer.size() == total;  // nothing may follow the answer
  return answer;
}

// The kept probe connection when it is fresh (the resident keeps an idle
// connection for 5 s and says 4) and still open; otherwise an invalid
// socket. The kept connection is taken either way.
platform::Socket TakeFreshKept(KeptProbe* kept) {
  if (kept == nullptr || !kept->socket.Valid()) return platform::Socket();
  platform::Socket socket = std::move(kept->socket);
  if (std::chrono::steady_clock::now() - kept->answeredAt > kKeptFreshFor || platform::PeerHasClosed(socket)) {
    return platform::Socket();
  }
  return socket;
}

}  // namespace

ProbeResult ProbeResident(std::uint16_t port, std::string* version) {
  platform::Socket socket = platform::ConnectLoopback(port, kProbeTimeoutMs);
  if (!socket.Valid()) return kProbeNothing;
  if (!platform::SendAll(socket, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
    return kProbeNothing;
  return JudgeHealth(BodyOf(platform::ReceiveAll(socket, 2048)), version);
}

namespace {

// The proven probes: the proof comes first, while the holder still holds
// its end (one that answers and closes would leave nothing to look at), and
// counts once the answer is a Marrowin one.
ProbeResult ProveAndProbe(std::uint16_t port, std::string* version, std::string* refusal, KeptProbe* kept) {
  platform::Socket socket = platform::ConnectLoopback(port, kProbeTimeoutMs);
  if (!socket.Valid()) return kProbeNothing;
  const ResidentProof proof = ProveResident(socket, port, kProbeTimeoutMs);
  if (proof.verdict == ResidentProof::Verdict::kNotTaken) return kProbeNotResident;
  const std::string request = std::string("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: ") +
                              (kept ? "keep-alive" : "close") + "\r\n\r\n";
  if (!platform::SendAll(socket, request)) return kProbeNothing;
  bool open = false;
  const std::string answer = kept ? ReceiveOneAnswer(socket, open) : platform::ReceiveAll(socket, 2048);
  const ProbeResult result = JudgeHealth(BodyOf(answer), version);
  if (result == kProbeNotResident) return result;
  if (proof.verdict != ResidentProof::Verdict::kProven) {
    if (refusal) *refusal = UnprovenResidentText(port, proof);
    return kProbeUnproven;
  }
  if (kept && result == kProbeSameVersion && open) {
    kept->socket = std::move(socket);
    kept->answeredAt = std::chrono::steady_clock::now();
  }
  return result;
}

}  // namespace

ProbeResult ProbeProvenResident(std::uint16_t port, std::string* version, std::string* refusal) {
  return ProveAndProbe(port, version, refusal, nullptr);
}

ProbeResult ProbeResidentKeeping(std::uint16_t port, std::string* version, KeptProbe* kept) {
  kept->socket.Close();
  kept->refusal.clear();
  return ProveAndProbe(port, version, &kept->refusal, kept);
}

int CompareVersions(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  for (;;) {
    unsigned long long x = 0, y = 0;
    while (i < a.size() && a[i] >= '0' && a[i] <= '9') x = x * 10 + static_cast<unsigned>(a[i++] - '0');
    while (j < b.size() && b[j] >= '0' && b[j] <= '9') y = y * 10 + static_cast<unsigned>(b[j++] - '0');
    if (x != y) return x > y ? 1 : -1;
    bool skipA = i < a.size(), skipB = j < b.size();
    if (!skipA && !skipB) return 0;
    if (skipA) ++i;
    if (skipB) ++j;
  }
}

std::string FrontDoorCommand(std::uint16_t port, const ResidentLaunch& launch, const std::string& words) {
  std::string command = "mw";
  if (port != kDefaultResidentPort) command += " --port " + std::to_string(port);
  if (!launch.homeOverride.empty()) command += " --conf " + ShellWord(launch.homeOverride);
  return command + " " + words;
}

void TellResidentStarted(std::uint16_t port, const ResidentLaunch& launch, TextOut& err) {
  const std::string root = launch.homeOverride.empty() ? DataRoot() : launch.homeOverride;
  err.Write("Marrowin: started a resident on port " + std::to_string(port) + " (data root " + root +
            "); stop it with: " + FrontDoorCommand(port, launch, "shutdown") + "\n");
}

ResidentStart EnsureResident(std::uint16_t port, const ResidentLaunch& launch, TextOut& err) {
  ProbeResult probe = ProbeResident(port);
  if (probe == kProbeSameVersion) return ResidentStart::kServes;
  if (probe != kProbeNothing || launch.executable.empty()) return ResidentStart::kNotStarted;
  std::vector<std::string> argv = {launch.executable, "boot", "--port", std::to_string(port)};
  if (!launch.homeOverride.empty()) {
    argv.push_back("--conf");
    argv.push_back(launch.homeOverride);
  }
  // Not "--project": the caller asked for a command, not for a resident
  // serving its folder (so no report-for-duty file lands there).
  if (!launch.projectFolder.empty()) {
    argv.push_back("--started-from");
    argv.push_back(launch.projectFolder);
  }
  platform::StartReportPipe report;
  if (report.Valid()) {
    argv.push_back("--start-report");
    argv.push_back(std::to_string(report.WriteEnd()));
  }
  int started = 0;
  if (!platform::SpawnDetached(argv, ParentPath(launch.executable), &started, report.WriteEnd()))
    return ResidentStart::kNotStarted;
  report.CloseWriteEnd();
  const auto stillOnItsWay = std::chrono::steady_clock::now() + kStartWaitWhileOpen;
  int probesAfterReport = 0;
  for (;;) {
    if (ProbeResident(port) == kProbeSameVersion) {
      // Several clients racing on a free port each start one; the one the
      // data root's record names is the resident, the others ended at once.
      // Only its starter says it started one.
      const std::optional<platform::NamedHolder> resident = ReadResidentRecord(port);
      if (resident && resident->process.pid == started) TellResidentStarted(port, launch, err);
      return ResidentStart::kServes;
    }
    std::string said;
    const platform::StartReportPipe::State state = report.Wait(kProbePauseMs, said);
    if (state == platform::StartReportPipe::State::kSaid) {
      err.Write("ERROR: " + said + "\n");
      return ResidentStart::kRefused;
    }
    if (state == platform::StartReportPipe::State::kOpen) {
      if (std::chrono::steady_clock::now() >= stillOnItsWay) return ResidentStart::kNotStarted;
      continue;
    }
    if (++probesAfterReport >= kStartProbes) return ResidentStart::kNotStarted;
    Pause(kProbePauseMs);
  }
}

ExecOutcome ExecOnResident(std::uint16_t port, const std::string& line, const CallerInfo& caller,
                           ExecAnswer& result, KeptProbe* kept) {
  std::string request = "POST /console/exec?bot=cli&form=raw HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::string folder = EncodeCallerFolder(caller.folder);
  if (!folder.empty()) request += "X-Mrw-Cwd: " + folder + "\r\n";
  if (caller.outputIsTerminal) request += "X-Mrw-Tty: 1\r\n";
  request += "X-Mrw-Keepalive: 1\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(line.size()) +
             "\r\nConnection: close\r\n\r\n" + line;
  // A send that fails on the kept connection delivered no whole request,
  // so nothing ran: the line goes again on a connection of its own.
  platform::Socket socket = TakeFreshKept(kept);
  if (socket.Valid() && !(platform::SetSendTimeout(socket, kExecSendTimeoutMs) && platform::SendAll(socket, request))) {
    socket.Close();
  }
  if (!socket.Valid()) {
    ResidentConnection connection = ConnectToResident(port, kExecSendTimeoutMs);
    if (connection.reach == ResidentConnection::Reach::kUnproven) {
      result = ExecAnswer{};
      result.err = connection.refusal;
      return ExecOutcome::kUnproven;
    }
    socket = std::move(connection.socket);
    if (!socket.Valid() || !platform::SendAll(socket, request)) return ExecOutcome::kNotDelivered;
  }
  platform::SetReceiveTimeout(socket, kExecAnswerTimeoutMs);
  std::string head;
  std::string body;
  if (!ReceiveFinalAnswer(socket, head, body)) return ExecOutcome::kNoAnswer;
  result = ExecAnswer{};
  if (head.compare(0, 13, "HTTP/1.1 413 ") == 0) {
    result.err = kTooLargeText;
    return ExecOutcome::kRefused;
  }
  long status = 0;
  long stdoutLength = 0;
  if (HeaderNumber(head, "x-mrw-status", status) && HeaderNumber(head, "x-mrw-stdout-length", stdoutLength) &&
      static_cast<size_t>(stdoutLength) <= body.size()) {
    // Standard output keeps the body's own buffer: a large reply is not
    // copied again.
    result.err = body.substr(static_cast<size_t>(stdoutLength));
    body.resize(static_cast<size_t>(stdoutLength));
    result.out = std::move(body);
    result.status = static_cast<int>(status);
    return ExecOutcome::kAnswered;
  }
  std::string raw;
  if (body.size() >= 7 && RawStringField(body, "out", raw)) {
    const PrintedReply printed = ReplyPlan(JsonUnescape(raw), ReplyFacts{});
    result = ExecAnswer{printed.out, printed.err, printed.status};
  } else if (head.compare(0, 13, "HTTP/1.1 200 ") == 0) {
    result.out = body.empty() || body.back() == '\n' ? body : body + "\n";
  } else {
    // An error of the server itself: no answer of a command.
    result.err = body.empty() || body.back() == '\n' ? body : body + "\n";
    result.status = FailedLineStatus(line);
  }
  return ExecOutcome::kAnswered;
}

ForwardResult ForwardCommandLine(std::uint16_t port, const std::string& line, const CallerInfo& caller, LineIn& in,
                                 TextOut& out, TextOut& err, KeptProbe* kept) {
  ForwardResult result;
  ExecAnswer answer;
  if (!line.empty()) {
    result.outcome = ExecOnResident(port, line, caller, answer, kept);
    if (result.outcome == ExecOutcome::kAnswered) {
      PrintAnswer(out, err, answer);
      result.status = answer.status;
    }
    if (result.outcome == ExecOutcome::kNoAnswer) result.error = "the resident took the command but gave no answer";
    if (result.outcome == ExecOutcome::kRefused || result.outcome == ExecOutcome::kUnproven) result.error = answer.err;
    return result;
  }
  bool anySent = false;
  std::string piped;
  while (in.ReadLine(piped)) {
    piped = TrimLineEnd(piped);
    if (piped.empty()) continue;
    ExecOutcome outcome = ExecOnResident(port, piped, caller, answer, kept);
    if (outcome == ExecOutcome::kAnswered) {
      PrintAnswer(out, err, answer);
      if (answer.status != 0) result.status = answer.status;
      anySent = true;
      continue;
    }
    if (outcome == ExecOutcome::kRefused || outcome == ExecOutcome::kUnproven) {
      result.outcome = outcome;
      result.error = answer.err;
      return result;
    }
    if (outcome == ExecOutcome::kNotDelivered && !anySent) {
      result.outcome = ExecOutcome::kNotDelivered;
      result.pendingLine = piped;
      return result;
    }
    result.outcome = ExecOutcome::kNoAnswer;
    result.error = outcome == ExecOutcome::kNotDelivered
                       ? "the resident stopped answering; not sent: " + piped
                       : "the resident took a line but gave no answer: " + piped;
    return result;
  }
  return result;
}

int FailedLineStatus(const std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return 1;
  const std::size_t end = line.find_first_of(" \t", start);
  return line.compare(start, end == std::string::npos ? std::string::npos : end - start, "grep") == 0 ? 2 : 1;
}

bool OlderResidentAnswers(ProbeResult probe, const std::string& version) {
  return probe == kProbeOtherVersion && !version.empty() && CompareVersions(kProductVersion, version) > 0;
}

void TellPortHeld(std::uint16_t port, ProbeResult probe, TextOut& err) {
  err.Write("Marrowin: port " + std::to_string(port) + " is held by " +
            (probe == kProbeNotResident ? "a non-Marrowin process" : "a different Marrowin version") +
            " \xe2\x80\x94 running this command locally\n");
}

ClientRoadResult ForwardToResident(std::uint16_t port, const std::string& line, const CallerInfo& caller, LineIn& in,
                                   TextOut& out, TextOut& err, KeptProbe* kept) {
  ForwardResult forwarded = ForwardCommandLine(port, line, caller, in, out, err, kept);
  ClientRoadResult result;
  result.status = forwarded.status;
  switch (forwarded.outcome) {
    case ExecOutcome::kAnswered:
      result.outcome = ClientRoadResult::kForwarded;
      break;
    case ExecOutcome::kNotDelivered:
      result.outcome = ClientRoadResult::kRunLocally;
      result.pendingLine = forwarded.pendingLine;
      result.why = Unreached::kDropped;
      break;
    case ExecOutcome::kNoAnswer:
    case ExecOutcome::kRefused:
    case ExecOutcome::kUnproven:
      result.outcome = ClientRoadResult::kFailed;
      result.status = forwarded.outcome == ExecOutcome::kNoAnswer ? kUnreachableStatus : FailedLineStatus(line);
      err.Write("ERROR: " + forwarded.error + "\n");
      break;
  }
  return result;
}

std::string JsonUnescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        long code = Hex4(text, i + 1);
        if (code < 0) {
          out += "\\u";  // malformed: keep its bytes
          break;
        }
        i += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {
          long low = i + 2 < text.size() && text[i + 1] == '\\' && text[i + 2] == 'u' ? Hex4(text, i + 3) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((static_cast<unsigned long>(code) - 0xD800) << 10) +
                                (static_cast<unsigned long>(low) - 0xDC00));
            i += 6;
          } else {
            AppendUtf8(out, 0xFFFD);
          }
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
          AppendUtf8(out, 0xFFFD);
        } else {
          AppendUtf8(out, static_cast<unsigned long>(code));
        }
        break;
      }
      default: out += c; break;  // \" \\ \/ and anything else stand for themselves
    }
  }
  return out;
}

std::string EncodeCallerFolder(const std::string& folder) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : folder) {
    if (c < 0x20 || c == 0x7f) return std::string();
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '.' || c == '_' || c == '-' || c == '~';
    if (plain) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}
