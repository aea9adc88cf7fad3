#include "support/caller_context.h"

#include <utility>

namespace {

struct ThreadCaller {
  std::string folder;
  bool isTerminal = false;
  bool trusted = false;
};

thread_local ThreadCaller tCaller;
thread_local bool tMayApproveEmits = false;
thread_local bool tActsForAnySeat = false;
thread_local bool tIsOperator = false;
thread_local std::string tWorkerBot;
thread_local std::string tApprover;
thread_local std::string tActingAuthor;

}  // namespace

std::string CallerContext::Cwd() { return tCaller.folder; }
void CallerContext::SetCwd(const std::string& folder) { tCaller.folder = folder; }
bool CallerContext::IsTty() { return tCaller.isTerminal; }
void CallerContext::SetTty(bool isTerminal) { tCaller.isTerminal = isTerminal; }
bool CallerContext::IsTrusted() { return tCaller.trusted; }
void CallerContext::SetTrusted(bool trusted) { tCaller.trusted = trusted; }

CallerContext::Scope::Scope(const std::string& folder, bool isTerminal, bool trusted)
    : savedFolder_(tCaller.folder), savedTty_(tCaller.isTerminal), savedTrusted_(tCaller.trusted) {
  tCaller = ThreadCaller{folder, isTerminal, trusted};
}

CallerContext::Scope::~Scope() { tCaller = ThreadCaller{savedFolder_, savedTty_, savedTrusted_}; }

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
CallerContext::AnySeatScope::AnySeatScope() : saved_(tActsForAnySeat) { tActsForAnySeat = true; }
CallerContext::AnySeatScope::~AnySeatScope() { tActsForAnySeat = saved_; }

bool CallerContext::IsOperator() { return tIsOperator; }
CallerContext::OperatorScope::OperatorScope(bool proven) : saved_(tIsOperator) { tIsOperator = proven; }
CallerContext::OperatorScope::~OperatorScope() { tIsOperator = saved_; }

std::string CallerContext::WorkerBot() { return tWorkerBot; }
CallerContext::WorkerScope::WorkerScope(const std::string& bot) : saved_(tWorkerBot) { tWorkerBot = bot; }
CallerContext::WorkerScope::~WorkerScope() { tWorkerBot = saved_; }

std::string CallerContext::ActingAuthor() { return tActingAuthor; }
CallerContext::ActingAuthorScope::ActingAuthorScope(const std::string& name) : saved_(tActingAuthor) {
  tActingAuthor = name;
}
CallerContext::ActingAuthorScope::~ActingAuthorScope() { tActingAuthor = saved_; }
