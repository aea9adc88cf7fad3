#include "cli/data_root_follower.h"

#include <chrono>

#include "cli/resident_client.h"
#include "support/caller_context.h"
#include "support/reply_facts.h"
#include "vcstore/data_root_claim.h"

namespace {

// How often a follower tries the data root's lock.
constexpr std::chrono::milliseconds kRetryEvery{250};
// How long a line whose owner did not answer waits for the take-over.
constexpr std::chrono::milliseconds kTakeOverWait{3000};

bool Owns() { return CurrentDataRootRole() != DataRootRole::Follower; }

bool WaitToOwn() {
  const auto deadline = std::chrono::steady_clock::now() + kTakeOverWait;
  while (!Owns()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The owner's answer as this resident's own reply: the printed bytes with
// facts that print them again exactly as they came, with the owner's status.
std::string AsReply(const ExecAnswer& answer) {
  ReplyFacts facts;
  facts.status = answer.status;
  if (answer.err.empty()) {
    facts.bytes = true;
  } else {
    facts.summaryAt = answer.out.size();
  }
  std::string reply = answer.out + answer.err;
  NoteReplyFacts(reply, facts);
  return reply;
}

}  // namespace

std::string DataRootFollowerRefusal() { return "ERROR: " + DataRootWriteRefusal(); }

std::optional<std::string> RunOnDataRootOwner(const std::string& caller, const std::string& line) {
  for (;;) {
    if (Owns()) return std::nullopt;
    // Only the command-line client's lines go over, and only from a door
    // that may run them here: the owner takes them as trusted local lines.
    if (caller != "cli" || !CallerContext::IsTrusted()) return DataRootFollowerRefusal();
    const std::uint16_t owner = DataRootOwnerPort();
    ExecAnswer reply;
    const ExecOutcome outcome =
        owner == 0 ? ExecOutcome::kNotDelivered
                   : ExecOnResident(owner, line, CallerInfo{CallerContext::Cwd(), CallerContext::IsTty()}, reply);
    switch (outcome) {
      case ExecOutcome::kAnswered:
        return AsReply(reply);
      case ExecOutcome::kRefused:
      case ExecOutcome::kUnproven:
        return "ERROR: " + reply.err;
      case ExecOutcome::kNoAnswer:
        return "ERROR: the resident on port " + std::to_string(owner) + " took the line but gave no answer";
      case ExecOutcome::kNotDelivered:
        if (!WaitToOwn()) return DataRootFollowerRefusal();
        break;  // owned now: the line runs here
    }
  }
}

void DataRootFollower::Start(std::function<void()> takeOver) {
  thread_ = std::thread([this, takeOver = std::move(takeOver)] {
    while (!stop_.load()) {
      if (TakeOverDataRoot()) {
        takeOver();
        return;
      }
      std::this_thread::sleep_for(kRetryEvery);
    }
  });
}

void DataRootFollower::Stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}
