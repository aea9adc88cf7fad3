#include "support/loopback_servers.h"

#include <charconv>
#include <vector>

#include "platform/account_lookup.h"
#include "platform/socket_owner.h"
#include "support/main_settings.h"

namespace {

// The setting as written (its last line wins) and the accounts it names:
// a word of digits is a uid, any other the name of an account; a name that
// no account has counts for none.
struct NamedAccounts {
  std::vector<std::string> words;
  std::vector<unsigned> uids;
};

NamedAccounts ReadNamedAccounts() {
  NamedAccounts named;
  for (const auto& [key, value] : MainSettings()) {
    if (key != kLoopbackAccountsKey) continue;
    named = NamedAccounts{};
    std::string word;
    for (const char c : value + ",") {
      if (c != ',' && c != ' ' && c != '\t') {
        word += c;
        continue;
      }
      if (word.empty()) continue;
      unsigned uid = 0;
      const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), uid);
      if ((error == std::errc() && end == word.data() + word.size()) || platform::AccountOfName(word, uid)) {
        named.uids.push_back(uid);
      }
      named.words.push_back(word);
      word.clear();
    }
  }
  return named;
}

// The setting's line once it names the account too.
std::string Advice(const NamedAccounts& named, unsigned uid) {
  const std::string name = platform::AccountLoginName(uid);
  std::string value;
  for (const std::string& word : named.words) value += word + ", ";
  value += name.empty() ? std::to_string(uid) : name;
  return std::string("set ") + kLoopbackAccountsKey + " = " + value + " to use it";
}

std::string Refusal(const platform::OtherEnd& end, const std::string& advice) {
  const std::string where = EndpointText(end);
  switch (end.kind) {
    case platform::PeerKind::kOtherAccount:
      return where + " is held by " + platform::AccountPhrase(end.owner.uid) + "; " + advice;
    case platform::PeerKind::kNotShown:
      return where + " is held by no process the kernel shows (" +
             (end.owner.found ? std::string("the server did not accept the connection") : end.owner.reason) + ")";
    case platform::PeerKind::kUnreadable:
      return "cannot tell which account holds " + where + ": " + end.owner.reason;
    case platform::PeerKind::kThisAccount:
    case platform::PeerKind::kNamedAccount:
    case platform::PeerKind::kOutsideAddress:
      break;
  }
  return "";
}

}  // namespace

ServerVerdict JudgeServer(const platform::Socket& connection, int acceptWaitMs) {
  const NamedAccounts named = ReadNamedAccounts();
  ServerVerdict verdict;
  verdict.end = platform::JudgeOtherEnd(connection, platform::ConnectionSide::kOpened, named.uids, acceptWaitMs);
  if (verdict.end.kind == platform::PeerKind::kOtherAccount) verdict.advice = Advice(named, verdict.end.owner.uid);
  verdict.refusal = Refusal(verdict.end, verdict.advice);
  verdict.use = verdict.refusal.empty();
  return verdict;
}

std::string EndpointText(const platform::OtherEnd& end) {
  const bool v6 = end.address.find(':') != std::string::npos;
  return (v6 ? "[" + end.address + "]" : end.address) + ":" + std::to_string(end.port);
}

std::string ServerHolderText(const platform::OtherEnd& end) {
  std::string text;
  switch (end.kind) {
    case platform::PeerKind::kThisAccount:
    case platform::PeerKind::kOtherAccount:
      text = platform::AccountPhrase(end.owner.uid);
      break;
    case platform::PeerKind::kNamedAccount:
      text = platform::AccountPhrase(end.owner.uid) + ", named by " + kLoopbackAccountsKey;
      break;
    case platform::PeerKind::kNotShown:
      return "no process the kernel shows";
    case platform::PeerKind::kUnreadable:
      return "an account the kernel does not tell (" + end.owner.reason + ")";
    case platform::PeerKind::kOutsideAddress:
      return "a server outside loopback (not judged)";
  }
  const std::string program = platform::SocketHolderProgram(end.owner.inode);
  return program.empty() ? text : text + ", program " + program;
}
