#include "support/caller_context.h"

#include <utility>
#include <vector>

#include "platform/terminal_peer.h"
#include "support/roots.h"

namespace {

struct ThreadCaller {
  std::string folder;
  bool isTerminal = false;
  bool trusted = false;
  const platform::Socket* connection = nullptr;
  // The terminal proof once worked out for this call: -1 not yet, 0 no, 1 yes.
  signed char proof = -1;
};

// The front door's file, beside the engine (cli/engine_handoff.h).
constexpr const char kFrontDoorFileName[] = "mw";

thread_local ThreadCaller tCaller;
thread_local bool tMayApproveEmits = false;
thread_local bool tActsForAnySeat = false;
thread_local std::string tLocksMovedOnlyFrom;
thread_local bool tIsOperator = false;
thread_local std::string tWorkerBot;
thread_local bool tWritesNeedProject = false;
thread_local std::string tApprover;
thread_local std::string tActingAuthor;

}  // namespace

std::string CallerContext::Cwd() { return tCaller.folder; }
void CallerContext::SetCwd(const std::string& folder) { tCaller.folder = folder; }
CallerContext::FolderScope::FolderScope(const std::string& folder) : saved_(tCaller.folder) { tCaller.folder = folder; }
CallerContext::FolderScope::~FolderScope() { tCaller.folder = saved_; }
bool CallerContext::IsTty() { return tCaller.isTerminal; }
void CallerContext::SetTty(bool isTerminal) { tCaller.isTerminal = isTerminal; }
bool CallerContext::IsTrusted() { return tCaller.trusted; }
void CallerContext::SetTrusted(bool trusted) { tCaller.trusted = trusted; }

bool CallerContext::PersonAtTerminalProven() {
  if (tCaller.connection == nullptr) return false;
  if (tCaller.proof < 0) {
    // This program is the engine and the front door beside it: a line
    // typed at a terminal comes through the door, or through the engine
    // the door became (a resident it started, a line it retried).
    const std::vector<std::string> programs = {"/proc/self/exe", ExeDirectory() + "/" + kFrontDoorFileName};
    tCaller.proof = platform::CheckTerminalPeer(*tCaller.connection, programs).proven ? 1 : 0;
  }
  return tCaller.proof == 1;
}

CallerContext::Scope::Scope(const std::string& folder, bool isTerminal, bool trusted,
                            const platform::Socket* connection)
    : savedFolder_(tCaller.folder),
      savedTty_(tCaller.isTerminal),
      savedTrusted_(tCaller.trusted),
      savedConnection_(tCaller.connection),
      savedProof_(tCaller.proof) {
  tCaller = ThreadCaller{folder, isTerminal, trusted, connection, -1};
}

CallerContext::Scope::~Scope() {
  tCaller = ThreadCaller{savedFolder_, savedTty_, savedTrusted_, savedConnection_, savedProof_};
}

bool CallerContext::MayApproveEmits() { return tMayApproveEmits; }
std::string CallerContext::Approver() { return tMayApproveEmits ? tApprover : std::string(); }
CallerContext::ApprovalScope::ApprovalScope(std::string approver)
    : saved_(tMayApproveEmits), savedApprover_(std::move(tApprover)) {
  tMayApproveEmits = true;
  tApprover = std::move(approver);
}
CallerContext::ApprovalScope::~ApprovalScope() {
  tMayApproveEmits = saved_;
  tApprover = std::move(savedApprover_);
}

bool CallerContext::ActsForAnySeat() { return tActsForAnySeat; }
std::string CallerContext::LocksMovedOnlyFrom() { return tActsForAnySeat ? tLocksMovedOnlyFrom : std::string(); }
CallerContext::AnySeatScope::AnySeatScope(std::string locksOnlyFrom)
    : saved_(tActsForAnySeat), savedLocksFrom_(std::move(tLocksMovedOnlyFrom)) {
  tActsForAnySeat = true;
  tLocksMovedOnlyFrom = std::move(locksOnlyFrom);
}
CallerContext::AnySeatScope::~AnySeatScope() {
  tActsForAnySeat = saved_;
  tLocksMovedOnlyFrom = std::move(savedLocksFrom_);
}

bool CallerContext::IsOperator() { return tIsOperator; }
CallerContext::OperatorScope::OperatorScope(bool proven) : saved_(tIsOperator) { tIsOperator = proven; }
CallerContext::OperatorScope::~OperatorScope() { tIsOperator = saved_; }

std::string CallerContext::WorkerBot() { return tWorkerBot; }

CallerContext::WorkerScope::WorkerScope(const std::string& bot) : saved_(tWorkerBot) { tWorkerBot = bot; }
CallerContext::WorkerScope::~WorkerScope() { tWorkerBot = saved_; }

bool CallerContext::WritesNeedProject() { return tWritesNeedProject; }
CallerContext::ProjectWritesScope::ProjectWritesScope() : saved_(tWritesNeedProject) { tWritesNeedProject = true; }
CallerContext::ProjectWritesScope::~ProjectWritesScope() { tWritesNeedProject = saved_; }

std::string CallerContext::ActingAuthor() { return tActingAuthor; }
CallerContext::ActingAuthorScope::ActingAuthorScope(const std::string& name) : saved_(tActingAuthor) {
  tActingAuthor = name;
}
CallerContext::ActingAuthorScope::~ActingAuthorScope() { tActingAuthor = saved_; }
