#include "configurator/claude_probes.h"

#include "configurator/program_search.h"
#include "platform/net.h"
#include "platform/peer_account.h"
#include "platform/process.h"
#include "support/interpreter_wait.h"
#include "support/json.h"
#include "support/served_port.h"
#include "support/text.h"

namespace {

constexpr int kProbeTimeoutMs = 800;
constexpr auto kVersionLimit = std::chrono::seconds(5);
constexpr const char kHealthRequest[] =
    "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

}  // namespace

ResidentHealth ProbeResidentHealth(std::uint16_t port) {
  ResidentHealth health;
  platform::Socket socket = platform::ConnectLoopback(port, kProbeTimeoutMs);
  if (!socket.Valid()) return health;
  health.answers = true;
  // A program of another account on the port is not this account's
  // resident, whatever it would answer: it is asked nothing.
  const platform::OtherEnd holder =
      platform::JudgeOtherEnd(socket, platform::ConnectionSide::kOpened, {}, kProbeTimeoutMs);
  if (holder.kind != platform::PeerKind::kThisAccount) return health;
  if (!platform::SendAll(socket, kHealthRequest)) return health;
  const std::string reply = platform::ReceiveAll(socket, 1024);
  if (reply.find("\"app\":\"Marrowin\"") != std::string::npos ||
      reply.find("\"app\": \"Marrowin\"") != std::string::npos) {
    health.isOurs = true;
    health.version = JsonFindString(reply, "version");
  }
  return health;
}

std::uint16_t ResidentPortToProbe() {
  const std::uint32_t own = OwnResidentPort();
  return own != 0 ? static_cast<std::uint16_t>(own) : kFrontDoorDefaultPort;
}

std::string ProgramVersionLine(const std::string& program) {
  InterpreterWait otherLinesRun;
  const platform::CapturedRun run = platform::RunAndCapture({program, "--version"}, "", kVersionLimit);
  if (run.pipeFailed || run.launchFailed || run.timedOut || run.cancelled || run.exitCode != 0) return "";
  const std::string first = Trim(run.output.substr(0, run.output.find('\n')));
  return HasPrefix(first, "Marrowin ") ? first : "";
}

bool LocateExecutable(const std::string& name) { return !FindExecutableOnPath(name).empty(); }

bool DetectPython() { return !FindPython().empty(); }

std::string FieldGuideContextName() { return "Marrowin-wiki"; }
