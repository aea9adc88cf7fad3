#include "support/resident_proof.h"

#include <optional>

#include "platform/connection_holder.h"
#include "platform/socket_owner.h"
#include "support/resident_record.h"
#include "support/roots.h"

namespace {

using Verdict = platform::ConnectionHolder::Verdict;

std::string HolderText(const platform::ConnectionHolder& holder, bool recorded) {
  switch (holder.verdict) {
    case Verdict::kAnotherAccount:
      return platform::AccountPhrase(holder.uid);
    case Verdict::kOtherProcess: {
      std::string text = holder.pid == 0 ? "a process of this account that cannot be named"
                                         : "process " + std::to_string(holder.pid) +
                                               (holder.program.empty() ? "" : " (" + holder.program + ")") +
                                               " of this account";
      if (!recorded) text += ", and the data root names no resident";
      return text;
    }
    case Verdict::kUnknown:
      return "a holder the kernel does not name (" + holder.reason + ")";
    case Verdict::kNamedProcess:
    case Verdict::kNotAccepted:
      break;
  }
  return "";
}

}  // namespace

ResidentProof ProveResident(const platform::Socket& connection, std::uint16_t port, int acceptWaitMs) {
  const std::optional<platform::NamedHolder> named = ReadResidentRecord(port);
  const platform::ConnectionHolder holder =
      platform::FindConnectionHolder(connection, named.value_or(platform::NamedHolder{}), acceptWaitMs);
  ResidentProof proof;
  if (holder.verdict == Verdict::kNamedProcess) {
    proof.verdict = ResidentProof::Verdict::kProven;
    proof.resident = named.value_or(platform::NamedHolder{});
  } else if (holder.verdict == Verdict::kNotAccepted) {
    proof.verdict = ResidentProof::Verdict::kNotTaken;
  } else {
    proof.holder = HolderText(holder, named.has_value());
  }
  return proof;
}

std::string UnprovenResidentText(std::uint16_t port, const ResidentProof& proof) {
  return "port " + std::to_string(port) + " is held by " + proof.holder + " (not the resident of " + DataRoot() +
         "); nothing was sent";
}

ResidentConnection ConnectToResident(std::uint16_t port, int timeoutMs) {
  ResidentConnection result;
  platform::Socket socket = platform::ConnectLoopback(port, timeoutMs);
  if (!socket.Valid()) return result;
  const ResidentProof proof = ProveResident(socket, port, timeoutMs);
  switch (proof.verdict) {
    case ResidentProof::Verdict::kProven:
      result.reach = ResidentConnection::Reach::kProven;
      result.socket = std::move(socket);
      result.resident = proof.resident;
      break;
    case ResidentProof::Verdict::kUnproven:
      result.reach = ResidentConnection::Reach::kUnproven;
      result.refusal = UnprovenResidentText(port, proof);
      break;
    case ResidentProof::Verdict::kNotTaken:
      break;
  }
  return result;
}
